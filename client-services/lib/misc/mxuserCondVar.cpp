/*
 * Condition variables bound to one lock. A wait hands the lock's ownership
 * to the condition variable (count 0, no owner) and takes it back with the
 * count it had, so a recursive owner waits as if it had released every
 * acquisition.
 */
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "lib/misc/mxuserInt.h"
#include "lib/public/log.h"
#include "lib/public/util.h"

// Ties each condition variable to one native mutex and lets a thread sleep on it while the lock's
// owner and count stay in step with that mutex. One wait routine serves every lock that passes in
// its header and native part. A wait needs the lock held, while signal and broadcast touch only
// the native condition. The waiter count spans each wait, so destroying a condition variable still
// in use panics. Failed init, wait and wake calls panic too, but a timeout does not.
MXUserCondVar *
MXUserCreateCondVar(MXUserHeader *header, pthread_mutex_t *mutex)
{
   MXUserCondVar *condVar = static_cast<MXUserCondVar *>(Util_SafeCalloc(1, sizeof *condVar));

   new (condVar) MXUserCondVar{};
   if (pthread_cond_init(&condVar->condObject, NULL) != 0) {
      Panic("%s: native lock initialization routine failed\n", "MXUserCreateCondVar");
   }
   condVar->signature = MXUserGetSignature(MXUSER_TYPE_CONDVAR);
   condVar->header = header;
   condVar->mutex = mutex;
   return condVar;
}

void
MXUserWaitCondVar(MXUserHeader *header, MXUserNativeLock *native, MXUserCondVar *condVar,
                  uint32_t milliseconds)
{
   if (condVar->mutex != &native->mutex) {
      Panic("%s: invalid use of lock %s with condVar (0x%p; %s)\n", "MXUserWaitCondVar",
            header->name, (void *)condVar, condVar->header->name);
   }
   condVar->waiters.fetch_add(1);
   // Both fields must be cleared before the native wait, because it releases the mutex and another
   // thread may then record itself as owner.
   uint32_t saved = native->count.exchange(0);
   native->owner.store(kMXUserNoOwner);

   int error;
   if (milliseconds == MXUSER_WAIT_INFINITE) {
      error = pthread_cond_wait(&condVar->condObject, &native->mutex);
   } else {
      struct timeval now;
      gettimeofday(&now, NULL);
      // The sub-second parts are summed first and the carry goes into tv_sec: at .9 s with 2500 ms
      // this gives 1400000000, so 2 + 1 seconds are added and tv_nsec is 400000000.
      uint64_t nanoseconds = (uint64_t)now.tv_usec * 1000 + (uint64_t)milliseconds % 1000 * 1000000;
      struct timespec deadline;
      deadline.tv_sec = now.tv_sec + milliseconds / 1000 + (time_t)(nanoseconds / 1000000000);
      deadline.tv_nsec = (long)(nanoseconds % 1000000000);
      error = pthread_cond_timedwait(&condVar->condObject, &native->mutex, &deadline);
   }

   // The native wait returns with the mutex held again, also after a timeout, so this thread may
   // write the fields. A count of 3 before the wait is 3 again here.
   uint32_t current = native->count.load();
   native->count.store(saved + current);
   if (current == 0) {
      native->owner.store(pthread_self());
   }
   // A timeout returns like a wakeup and is not reported, so callers must test their condition
   // again.
   if (error != 0 && error != ETIMEDOUT) {
      Panic("%s: failure %d on condVar (0x%p; %s)\n", "MXUserWaitInternal", error, (void *)condVar,
            header->name);
   }
   condVar->waiters.fetch_sub(1);
}

void
MXUser_SignalCondVar(MXUserCondVar *condVar)
{
   int error = pthread_cond_signal(&condVar->condObject);

   if (error != 0) {
      Panic("%s: failure %d on condVar (0x%p; %s) \n", "MXUser_SignalCondVar", error,
            (void *)condVar, condVar->header->name);
   }
}

void
MXUser_BroadcastCondVar(MXUserCondVar *condVar)
{
   int error = pthread_cond_broadcast(&condVar->condObject);

   if (error != 0) {
      Panic("%s: failure %d on condVar (0x%p; %s) \n", "MXUser_BroadcastCondVar", error,
            (void *)condVar, condVar->header->name);
   }
}

void
MXUser_DestroyCondVar(MXUserCondVar *condVar)
{
   if (condVar == NULL) {
      return;
   }
   if (condVar->waiters.load() != 0) {
      Panic("%s: Attempted destroy on active condVar (0x%p; %s)\n", "MXUser_DestroyCondVar",
            (void *)condVar, condVar->header->name);
   }
   condVar->signature = 0;
   pthread_cond_destroy(&condVar->condObject);
   condVar->~MXUserCondVar();
   free(condVar);
}
