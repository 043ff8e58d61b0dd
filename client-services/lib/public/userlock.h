/*
 * The library's locks: named, ranked wrappers over POSIX mutexes and
 * condition variables. MXUserRecLock is recursive, reference counted, and
 * can stand for a lock of an outside owner (through installed hooks);
 * MXUserExclLock is exclusive (its owner may still take it again, which
 * counts). Both record their owner and acquisition count, carry a signature,
 * rank and serial number, and dump themselves before a fatal error. Every
 * native lock is kept in a process-wide list that MXUser_PerLockData prints.
 *
 *    static std::atomic<MXUserRecLock *> lockSlot;
 *    MXUserRecLock *lock = MXUser_CreateSingletonRecLock(&lockSlot, "msgLock", 0xFEFFFFFF);
 *    MXUser_AcquireRecLock(lock);
 *    ...
 *    MXUser_ReleaseRecLock(lock);
 *
 * A lock is used by any thread; the owner and count fields change only under
 * its mutex. The rank is recorded and shown, never enforced. Misuse
 * (destroying a held lock, waiting with the wrong lock) ends the process.
 */
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "lib/public/csTypes.h"

typedef struct MXUserRecLock MXUserRecLock;
typedef struct MXUserExclLock MXUserExclLock;
typedef struct MXUserCondVar MXUserCondVar;

typedef uint32_t MX_Rank;

/* Without time-out, for the timed waits. */
constexpr uint32_t MXUSER_WAIT_INFINITE = 0xFFFFFFFFu;

MXUserRecLock *MXUser_CreateRecLock(const char *name, MX_Rank rank);
MXUserRecLock *MXUser_CreateSingletonRecLock(std::atomic<MXUserRecLock *> *slot, const char *name,
                                             MX_Rank rank);
/* NULL unless the outside-lock hooks are installed. */
MXUserRecLock *MXUser_BindRecLockToOutside(void *outsideHandle, MX_Rank rank);
void MXUser_AcquireRecLock(MXUserRecLock *lock);
void MXUser_ReleaseRecLock(MXUserRecLock *lock);
Bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
Bool MXUser_IsRecLockHeld(MXUserRecLock *lock); // by the calling thread
void MXUser_IncRefRecLock(MXUserRecLock *lock);
/* Drops one reference; the last destroys the lock (NULL allowed). */
void MXUser_DestroyRecLock(MXUserRecLock *lock);
void MXUserCondDestroyRecLock(MXUserRecLock *lock);
void *MXUser_GetRecLockOutsideHandle(const MXUserRecLock *lock);
MX_Rank MXUser_GetRecLockRank(const MXUserRecLock *lock);
void MXUser_DumpRecLock(MXUserRecLock *lock);

MXUserExclLock *MXUser_CreateExclLock(const char *name, MX_Rank rank);
MXUserExclLock *MXUser_CreateSingletonExclLock(std::atomic<MXUserExclLock *> *slot,
                                               const char *name, MX_Rank rank);
void MXUser_AcquireExclLock(MXUserExclLock *lock);
void MXUser_ReleaseExclLock(MXUserExclLock *lock);
Bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
Bool MXUser_IsExclLockHeld(MXUserExclLock *lock);
void MXUser_DestroyExclLock(MXUserExclLock *lock);

/* Condition variables bound to one lock. A time-out is not reported. */
MXUserCondVar *MXUser_CreateCondVarRecLock(MXUserRecLock *lock);
MXUserCondVar *MXUser_CreateCondVarExclLock(MXUserExclLock *lock);
void MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar);
void MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar);
void MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar,
                                    uint32_t milliseconds);
void MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar,
                                     uint32_t milliseconds);
void MXUser_SignalCondVar(MXUserCondVar *condVar);
void MXUser_BroadcastCondVar(MXUserCondVar *condVar);
void MXUser_DestroyCondVar(MXUserCondVar *condVar);

/* The functions of an outside lock owner, installed once before use. */
typedef struct MXUserHooks {
   void (*reserved1)(void *handle); // kept, never called
   void (*reserved2)(void *handle); // kept, never called
   void (*acquire)(void *handle);
   void (*release)(void *handle);
   Bool (*tryAcquire)(void *handle);
   Bool (*isHeld)(void *handle);
   const char *(*name)(void *handle);
   void (*panic)(const void *lock, const char *message);
   Bool (*inPanic)(void);
} MXUserHooks;

/* Installs the hooks only when none are installed yet. */
void MXUser_InstallHooks(const MXUserHooks *hooks);

/* Marks the process as panicking and calls the panic hook when installed. */
void MXUser_SetInPanic(const void *lock, const char *message);
Bool MXUser_InPanic(void);

/* The statistics output: reporter(context, format, arguments), lines of up to lineSize bytes. */
typedef void MXUserStatsReporter(void *context, const char *format, va_list arguments);
void MXUser_SetStatsReporter(void *context, uint32_t lineSize, void *ignored,
                             MXUserStatsReporter *reporter);
void MXUser_SetContentionParams(uint64_t minimumCount, uint64_t second, double ratio);

/* Lists the locks created since the last call: "MXUser: n n=<name> l=<serial> r=0x<rank>". */
void MXUser_PerLockData(void);

/*
 * Entry points of the lock family that do nothing: the first ten answer 0,
 * the eleventh nothing. Names: lib/README.md, "Entry points described
 * without a name".
 */
int MXUser_Noop1(void);
int MXUser_Noop2(void);
int MXUser_Noop3(void);
int MXUser_Noop4(void);
int MXUser_Noop5(void);
int MXUser_Noop6(void);
int MXUser_Noop7(void);
int MXUser_Noop8(void);
int MXUser_Noop9(void);
int MXUser_Noop10(void);
void MXUser_Noop11(void);
