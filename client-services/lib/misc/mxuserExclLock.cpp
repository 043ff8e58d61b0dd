/*
 * Exclusive locks: a native mutex with owner and count, entered in the lock
 * list. The owner taking it again only counts (it does not deadlock).
 */
#include <cstdlib>
#include <new>

#include "lib/misc/mxuserInt.h"
#include "lib/public/log.h"
#include "lib/public/util.h"

namespace {

// Builds exclusive locks, passes their acquire, release and wait calls to the shared native
// routines, and destroys them. Both ways of creating a lock use one builder, which fills the
// header before entering the lock in the list; destruction takes it out before freeing its name.
// In the singleton case racing threads may each build a lock, and the atomic slot decides which
// one survives. A condition variable made here carries its lock's mutex, so it can be waited on
// only through that lock.
void
DumpExclLock(MXUserHeader *header)
{
   // The cast holds only while header is the first member of MXUserExclLock.
   MXUserExclLock *lock = reinterpret_cast<MXUserExclLock *>(header);

   Warning("%s: Exclusive lock @ %p\n", "MXUserDumpExclLock", (void *)lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %llu\n", (unsigned long long)header->serialNumber);
   Warning("\tlock count %d\n", (int)lock->native.count.load());
   Warning("\taddress of owner data %p\n", (void *)&lock->native.owner);
}

MXUserExclLock *
NewExclLock(const char *name, MX_Rank rank, void *caller)
{
   MXUserExclLock *lock = static_cast<MXUserExclLock *>(Util_SafeCalloc(1, sizeof *lock));

   // Starts the lifetime of the atomics in the raw memory; destruction therefore pairs an explicit
   // destructor call with free, not delete.
   new (lock) MXUserExclLock{};
   lock->header.name = MXUserNameOrDefault(name, 'X', caller);
   MXUserNativeInit(&lock->native, "MXUser_CreateExclLock");
   lock->header.signature = MXUserGetSignature(MXUSER_TYPE_EXCL);
   lock->header.rank = rank;
   lock->header.serialNumber = MXUserAllocSerialNumber();
   lock->header.dumpFunc = DumpExclLock;
   // Entered last, so whoever finds the lock in the list sees a complete header.
   MXUserAddToList(&lock->header);
   return lock;
}

} // namespace

MXUserExclLock *
MXUser_CreateExclLock(const char *name, MX_Rank rank)
{
   return NewExclLock(name, rank, __builtin_return_address(0));
}

MXUserExclLock *
MXUser_CreateSingletonExclLock(std::atomic<MXUserExclLock *> *slot, const char *name, MX_Rank rank)
{
   MXUserExclLock *lock = slot->load(std::memory_order_acquire);

   if (lock != NULL) {
      return lock;
   }
   MXUserExclLock *fresh = NewExclLock(name, rank, __builtin_return_address(0));
   // The slot must start as NULL. On failure the exchange loads the winner's pointer into lock,
   // and the losing copy, which no other caller has been given, is destroyed.
   if (!slot->compare_exchange_strong(lock, fresh)) {
      MXUser_DestroyExclLock(fresh);
      return lock;
   }
   return fresh;
}

void
MXUser_AcquireExclLock(MXUserExclLock *lock)
{
   MXUserNativeAcquire(&lock->native);
}

void
MXUser_ReleaseExclLock(MXUserExclLock *lock)
{
   MXUserNativeRelease(&lock->native);
}

Bool
MXUser_TryAcquireExclLock(MXUserExclLock *lock)
{
   return MXUserNativeTryAcquire(&lock->native);
}

Bool
MXUser_IsExclLockHeld(MXUserExclLock *lock)
{
   return MXUserNativeIsHeld(&lock->native);
}

void
MXUser_DestroyExclLock(MXUserExclLock *lock)
{
   if (lock == NULL) {
      return;
   }
   // A count above 0 means some thread, perhaps this one, still holds the lock; the panic does not
   // return.
   if (lock->native.count.load() > 0) {
      MXUserDumpAndPanic(&lock->header, "%s: Destroy of an acquired exclusive lock\n",
                         "MXUser_DestroyExclLock");
   }
   pthread_mutex_destroy(&lock->native.mutex);
   MXUserRemoveFromList(&lock->header);
   lock->header.signature = 0;
   free(lock->header.name);
   lock->~MXUserExclLock();
   free(lock);
}

MXUserCondVar *
MXUser_CreateCondVarExclLock(MXUserExclLock *lock)
{
   return MXUserCreateCondVar(&lock->header, &lock->native.mutex);
}

void
MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar)
{
   MXUserWaitCondVar(&lock->header, &lock->native, condVar, MXUSER_WAIT_INFINITE);
}

void
MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar, uint32_t milliseconds)
{
   MXUserWaitCondVar(&lock->header, &lock->native, condVar, milliseconds);
}
