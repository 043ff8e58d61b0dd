/*
 * Recursive locks: reference counted, and either native (a mutex with owner
 * and count, entered in the lock list) or bound to an outside owner's lock,
 * whose hooks then do the locking.
 */
#include <cstdlib>
#include <new>

#include "lib/misc/mxuserInt.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

namespace {

// Builds recursive locks that either own a native mutex or forward each locking call to installed
// hooks, and frees them when the last reference goes. A non-NULL outsideHandle selects the hooks
// in acquire, release, try and held queries. Only native locks enter the lock list, so only they
// leave it on destruction. References govern the record's lifetime and are separate from the count
// of acquisitions. Condition variables use the native mutex and never go through the hooks.
void
DumpRecLock(MXUserHeader *header)
{
   MXUserRecLock *lock = reinterpret_cast<MXUserRecLock *>(header);

   Warning("%s: Recursive lock @ %p\n", "MXUserDumpRecLock", (void *)lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %llu\n", (unsigned long long)header->serialNumber);
   Warning("\treference count %u\n", lock->refCount.load());
   if (lock->outsideHandle == NULL) {
      Warning("\tlock count %d\n", (int)lock->native.count.load());
      Warning("\taddress of owner data %p\n", (void *)&lock->native.owner);
   } else {
      Warning("\tjwmLock %p\n", lock->outsideHandle);
   }
}

MXUserRecLock *
NewRecLock(const char *name, MX_Rank rank, void *caller)
{
   MXUserRecLock *lock = static_cast<MXUserRecLock *>(Util_SafeCalloc(1, sizeof *lock));

   new (lock) MXUserRecLock{};
   lock->header.name = MXUserNameOrDefault(name, 'R', caller);
   MXUserNativeInit(&lock->native, "MXUser_CreateRecLock");
   // The creator holds the first reference, which MXUser_DestroyRecLock gives back.
   lock->refCount.store(1);
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->header.dumpFunc = DumpRecLock;
   // The list may expose the lock from here on, so name, rank and dumpFunc are set before.
   MXUserAddToList(&lock->header);
   return lock;
}

} // namespace

MXUserRecLock *
MXUser_CreateRecLock(const char *name, MX_Rank rank)
{
   return NewRecLock(name, rank, __builtin_return_address(0));
}

MXUserRecLock *
MXUser_CreateSingletonRecLock(std::atomic<MXUserRecLock *> *slot, const char *name, MX_Rank rank)
{
   MXUserRecLock *lock = slot->load(std::memory_order_acquire);

   // A lock found in the slot is returned without raising refCount: callers share the creation
   // reference, and one that wants its own must take it with MXUser_IncRefRecLock.
   if (lock != NULL) {
      return lock;
   }
   MXUserRecLock *fresh = NewRecLock(name, rank, __builtin_return_address(0));
   // When another thread filled the slot first, lock now holds its pointer. The spare copy has
   // refCount 1, so the destroy call really frees it.
   if (!slot->compare_exchange_strong(lock, fresh)) {
      MXUser_DestroyRecLock(fresh);
      return lock;
   }
   return fresh;
}

MXUserRecLock *
MXUser_BindRecLockToOutside(void *outsideHandle, MX_Rank rank)
{
   const MXUserHooks *hooks = MXUserInstalledHooks();

   // All the hooks used later are checked once here, because the locking calls use them without a
   // test. They fetch the hooks anew each time, so the hooks must stay installed while a bound
   // lock is in use.
   if (hooks == NULL || hooks->acquire == NULL || hooks->release == NULL ||
       hooks->tryAcquire == NULL || hooks->isHeld == NULL || hooks->name == NULL) {
      return NULL;
   }
   MXUserRecLock *lock = static_cast<MXUserRecLock *>(Util_SafeCalloc(1, sizeof *lock));
   new (lock) MXUserRecLock{};
   const char *outsideName = hooks->name(outsideHandle);
   // An outside lock named "disk" becomes "disk *", and one without a name is called after its
   // handle. Either text is newly allocated and is freed with the lock.
   lock->header.name = outsideName == NULL ? Str_SafeAsprintf(NULL, "MX_%p", outsideHandle)
                                           : Str_SafeAsprintf(NULL, "%s *", outsideName);
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_REC);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->refCount.store(1);
   // From here the locking calls go to the hooks. The native mutex is not initialized, and the
   // lock is not entered in the list.
   lock->outsideHandle = outsideHandle;
   return lock;
}

void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   if (lock->outsideHandle != NULL) {
      MXUserInstalledHooks()->acquire(lock->outsideHandle);
      return;
   }
   MXUserNativeAcquire(&lock->native);
}

void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   if (lock->outsideHandle != NULL) {
      MXUserInstalledHooks()->release(lock->outsideHandle);
      return;
   }
   MXUserNativeRelease(&lock->native);
}

Bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   if (lock->outsideHandle != NULL) {
      return MXUserInstalledHooks()->tryAcquire(lock->outsideHandle);
   }
   return MXUserNativeTryAcquire(&lock->native);
}

Bool
MXUser_IsRecLockHeld(MXUserRecLock *lock)
{
   if (lock->outsideHandle != NULL) {
      return MXUserInstalledHooks()->isHeld(lock->outsideHandle);
   }
   return MXUserNativeIsHeld(&lock->native);
}

void
MXUser_IncRefRecLock(MXUserRecLock *lock)
{
   // The caller must already hold a reference, otherwise the lock could be freed before the count
   // rises.
   lock->refCount.fetch_add(1);
}

void
MXUser_DestroyRecLock(MXUserRecLock *lock)
{
   if (lock != NULL) {
      MXUserCondDestroyRecLock(lock);
   }
}

void
MXUserCondDestroyRecLock(MXUserRecLock *lock)
{
   // fetch_sub returns the value before the subtraction: from 3 it leaves 2 and returns here, and
   // only the caller that sees 1 goes on to free. Dropping an earlier reference is thus allowed
   // while the lock is held.
   if (lock->refCount.fetch_sub(1) != 1) {
      return;
   }
   // A bound lock has no mutex or list entry to undo, and the outside lock itself is left alone.
   if (lock->outsideHandle == NULL) {
      if (lock->native.count.load() > 0) {
         MXUserDumpAndPanic(&lock->header, "%s: Destroy of an acquired recursive lock\n",
                            "MXUserCondDestroyRecLock");
      }
      pthread_mutex_destroy(&lock->native.mutex);
      MXUserRemoveFromList(&lock->header);
   }
   lock->header.signature = 0;
   free(lock->header.name);
   lock->~MXUserRecLock();
   free(lock);
}

void *
MXUser_GetRecLockOutsideHandle(const MXUserRecLock *lock)
{
   return lock->outsideHandle;
}

MX_Rank
MXUser_GetRecLockRank(const MXUserRecLock *lock)
{
   return lock->header.rank;
}

void
MXUser_DumpRecLock(MXUserRecLock *lock)
{
   // Called directly rather than through dumpFunc, which bound locks leave NULL.
   DumpRecLock(&lock->header);
}

MXUserCondVar *
MXUser_CreateCondVarRecLock(MXUserRecLock *lock)
{
   return MXUserCreateCondVar(&lock->header, &lock->native.mutex);
}

void
MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar)
{
   MXUserWaitCondVar(&lock->header, &lock->native, condVar, MXUSER_WAIT_INFINITE);
}

void
MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar, uint32_t milliseconds)
{
   // Passing MXUSER_WAIT_INFINITE as milliseconds waits without a deadline.
   MXUserWaitCondVar(&lock->header, &lock->native, condVar, milliseconds);
}
