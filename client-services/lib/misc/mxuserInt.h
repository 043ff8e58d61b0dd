/*
 * The records of the library's locks, shared by their files: the common
 * header, the two lock kinds and condition variables, and the process-wide
 * services they use (signatures, serial numbers, the lock list, hooks and
 * the dump-and-panic step). Internal to lib/misc.
 */
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "lib/public/userlock.h"

enum MXUserObjectType : uint32_t {
   MXUSER_TYPE_REC = 2,
   MXUSER_TYPE_EXCL = 4,
   MXUSER_TYPE_CONDVAR = 6,
};

constexpr pthread_t kMXUserNoOwner = (pthread_t)-1;

struct MXUserHeader {
   char *name;
   uint32_t signature; // 0 once destroyed
   MX_Rank rank;
   void (*dumpFunc)(MXUserHeader *header);
   void (*statsFunc)(MXUserHeader *header); // none in this system
   MXUserHeader *prev;                      // the lock list's ring
   MXUserHeader *next;
   uint64_t serialNumber;
};

/* The native part both lock kinds share: the mutex and who holds it how often. */
struct MXUserNativeLock {
   pthread_mutex_t mutex;
   std::atomic<pthread_t> owner;
   std::atomic<uint32_t> count;
};

struct MXUserRecLock {
   MXUserHeader header; // first: the list holds headers
   MXUserNativeLock native;
   void *statsSlots[2]; // always empty here
   std::atomic<uint32_t> refCount;
   void *outsideHandle; // NULL for a native lock
};

struct MXUserExclLock {
   MXUserHeader header;
   MXUserNativeLock native;
};

struct MXUserCondVar {
   uint32_t signature;
   MXUserHeader *header; // of the lock it belongs to
   pthread_mutex_t *mutex;
   pthread_cond_t condObject;
   std::atomic<int> waiters;
};

uint32_t MXUserGetSignature(MXUserObjectType type);
uint64_t MXUserAllocSerialNumber(void);
char *MXUserNameOrDefault(const char *name, char prefix, void *caller);
void MXUserAddToList(MXUserHeader *header);
void MXUserRemoveFromList(MXUserHeader *header);
const MXUserHooks *MXUserInstalledHooks(void);

[[noreturn]] void MXUserDumpAndPanic(MXUserHeader *header, const char *format, ...)
   CS_PRINTF_FORMAT(2, 3);

/* The acquire and release rules of both kinds: the owner only counts again. */
void MXUserNativeInit(MXUserNativeLock *native, const char *creator);
void MXUserNativeAcquire(MXUserNativeLock *native);
Bool MXUserNativeTryAcquire(MXUserNativeLock *native);
void MXUserNativeRelease(MXUserNativeLock *native);
Bool MXUserNativeIsHeld(const MXUserNativeLock *native);

MXUserCondVar *MXUserCreateCondVar(MXUserHeader *header, pthread_mutex_t *mutex);
void MXUserWaitCondVar(MXUserHeader *header, MXUserNativeLock *native, MXUserCondVar *condVar,
                       uint32_t milliseconds);
