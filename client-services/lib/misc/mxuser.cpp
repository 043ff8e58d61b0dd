/*
 * What the library's locks share: the per-process signature base, serial
 * numbers, the list of native locks (a ring under its own recursive mutex),
 * the outside-lock hooks, the panic state, the statistics output, and the
 * owner-and-count rules of acquiring and releasing a native mutex.
 */
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/misc/mxuserInt.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

namespace {

// 0 means not chosen yet; MXUserGetSignature sets it on first use.
std::atomic<uint32_t> gSignatureBase{0};
// Starts at 1, which leaves 0 to reveal a wrapped counter and to mean "none reported" in
// gHighestReported.
std::atomic<uint64_t> gSerialNumber{1};
std::atomic<pthread_mutex_t *> gListLock{nullptr};
// NULL when the ring is empty. The head and the links of the listed headers change only under the
// list lock.
MXUserHeader *gListHead = NULL;
std::atomic<const MXUserHooks *> gHooks{nullptr};
std::atomic<Bool> gInPanic{FALSE};
std::atomic<unsigned> gPanicCount{0};

void *gStatsContext = NULL;
MXUserStatsReporter *gStatsReporter = NULL;
// One buffer, reused for every report line; MXUser_PerLockData fills it while holding the list
// lock.
char *gStatsLine = NULL;
uint32_t gStatsLineSize = 0;
uint64_t gHighestReported = 0;
uint64_t gContentionCount = 0;
uint64_t gContentionSecond = 0;
double gContentionRatio = 0;

/* The list's lock, created once; NULL when it cannot be made (list operations are skipped). */
pthread_mutex_t *
ListLock(void)
{
   pthread_mutex_t *lock = gListLock.load(std::memory_order_acquire);

   // The acquire load ensures that a thread seeing the pointer also sees the initialised mutex
   // behind it.
   if (lock != NULL) {
      return lock;
   }
   pthread_mutex_t *fresh = static_cast<pthread_mutex_t *>(malloc(sizeof *fresh));
   pthread_mutexattr_t attributes;
   if (fresh == NULL || pthread_mutexattr_init(&attributes) != 0) {
      free(fresh);
      return NULL;
   }
   // Recursive, so a thread already holding it, such as one inside the statistics reporter, can
   // add or remove a lock without deadlocking.
   pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
   int status = pthread_mutex_init(fresh, &attributes);
   pthread_mutexattr_destroy(&attributes);
   if (status != 0) {
      free(fresh);
      return NULL;
   }
   // Two threads may both get this far. The loser discards its own mutex and returns the winner's,
   // which the failed exchange has stored in lock.
   if (!gListLock.compare_exchange_strong(lock, fresh)) {
      pthread_mutex_destroy(fresh);
      free(fresh);
      return lock;
   }
   return fresh;
}

void
Report(const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   // Calls the reporter without a check, so callers must first make sure one is set.
   gStatsReporter(gStatsContext, format, arguments);
   va_end(arguments);
}

} // namespace

uint32_t
MXUserGetSignature(MXUserObjectType type)
{
   uint32_t base = gSignatureBase.load();

   if (base == 0) {
      time_t now = time(NULL);
      // A clock below 2, including the -1 of a failed time(), gives 1, so the base never stays at
      // the "not chosen" value.
      uint32_t fresh = now < 2 ? 1 : (uint32_t)now;
      gSignatureBase.compare_exchange_strong(base, fresh);
      // Read again so that threads racing on the first call all use the value that won.
      base = gSignatureBase.load();
   }
   // The type fills the top 4 bits and the base the lower 28: type 3 with base 0x65A1B2C3 gives
   // 0x35A1B2C3.
   return ((uint32_t)type << 28) | (base & 0x0FFFFFFF);
}

uint64_t
MXUserAllocSerialNumber(void)
{
   uint64_t value = gSerialNumber.fetch_add(1);

   // fetch_add returns the value before the addition, so 0 appears only after the 64-bit counter
   // has wrapped.
   if (value == 0) {
      Panic("%s: too many locks!\n", "MXUserAllocSerialNumber");
   }
   return value;
}

char *
MXUserNameOrDefault(const char *name, char prefix, void *caller)
{
   if (name != NULL) {
      return Util_SafeStrdup(name);
   }
   return Str_SafeAsprintf(NULL, "%c-%p", prefix, caller);
}

void
MXUserAddToList(MXUserHeader *header)
{
   pthread_mutex_t *lock = ListLock();

   if (lock == NULL) {
      return;
   }
   pthread_mutex_lock(lock);
   // The first header is linked to itself, so the ring code never meets a NULL neighbour.
   if (gListHead == NULL) {
      header->prev = header->next = header;
      gListHead = header;
   } else {
      // Inserts at the tail, just before the head, which keeps the ring in order of addition. The
      // old tail is reached through gListHead->prev, so that link must be changed last.
      header->next = gListHead;
      header->prev = gListHead->prev;
      gListHead->prev->next = header;
      gListHead->prev = header;
   }
   pthread_mutex_unlock(lock);
}

void
MXUserRemoveFromList(MXUserHeader *header)
{
   pthread_mutex_t *lock = ListLock();

   // A NULL next marks a header that is not on the list, for instance one already removed.
   if (lock == NULL || header->next == NULL) {
      return;
   }
   pthread_mutex_lock(lock);
   if (header->next == header) {
      gListHead = NULL;
   } else {
      header->prev->next = header->next;
      header->next->prev = header->prev;
      if (gListHead == header) {
         gListHead = header->next;
      }
   }
   // Clearing the links makes a second removal do nothing.
   header->prev = header->next = NULL;
   pthread_mutex_unlock(lock);
}

const MXUserHooks *
MXUserInstalledHooks(void)
{
   return gHooks.load(std::memory_order_acquire);
}

void
MXUserDumpAndPanic(MXUserHeader *header, const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   char *message = Str_SafeVasprintf(NULL, format, arguments);
   va_end(arguments);
   // From the sixth call on, the panic state is set before the dump function runs.
   if (gPanicCount.fetch_add(1) + 1 >= 6) {
      MXUser_SetInPanic(header, message);
   }
   if (header->dumpFunc != NULL) {
      header->dumpFunc(header);
   }
   // Passed through "%s" so that a '%' in the finished message is not read as a format.
   Panic("%s", message);
}

void
MXUserNativeInit(MXUserNativeLock *native, const char *creator)
{
   // The default mutex is not relied on to be recursive; repeated acquisition is handled by owner
   // and count.
   if (pthread_mutex_init(&native->mutex, NULL) != 0) {
      Panic("%s: native lock initialization routine failed\n", creator);
   }
   native->owner.store(kMXUserNoOwner);
   native->count.store(0);
}

void
MXUserNativeAcquire(MXUserNativeLock *native)
{
   // The owner only raises the count, since locking the same mutex again could block it forever.
   if (MXUserNativeIsHeld(native)) {
      native->count.fetch_add(1);
      return;
   }
   pthread_mutex_lock(&native->mutex);
   // The count rises before the owner is stored. In between, other threads see no owner and
   // correctly conclude that they do not hold the lock.
   if (native->count.fetch_add(1) == 0) {
      native->owner.store(pthread_self());
   }
}

Bool
MXUserNativeTryAcquire(MXUserNativeLock *native)
{
   // Succeeds for the owner too, and each success needs its own release.
   if (MXUserNativeIsHeld(native)) {
      native->count.fetch_add(1);
      return TRUE;
   }
   if (pthread_mutex_trylock(&native->mutex) != 0) {
      return FALSE;
   }
   if (native->count.fetch_add(1) == 0) {
      native->owner.store(pthread_self());
   }
   return TRUE;
}

void
MXUserNativeRelease(MXUserNativeLock *native)
{
   // Must be called by the holder. fetch_sub returns the old count, so 1 means this was the last
   // release.
   if (native->count.fetch_sub(1) == 1) {
      // Cleared before unlocking; afterwards the next holder may already have stored itself as
      // owner.
      native->owner.store(kMXUserNoOwner);
      pthread_mutex_unlock(&native->mutex);
   }
}

/* Only ever TRUE for the owning thread itself, so reading without the mutex is sound. */
Bool
MXUserNativeIsHeld(const MXUserNativeLock *native)
{
   return native->count.load() > 0 && pthread_equal(native->owner.load(), pthread_self());
}

void
MXUser_InstallHooks(const MXUserHooks *hooks)
{
   const MXUserHooks *expected = NULL;
   MXUserHooks *copy = static_cast<MXUserHooks *>(Util_SafeMalloc(sizeof *copy));

   *copy = *hooks;
   // The first installation wins and its copy is kept; a later one is discarded. The copy is
   // filled before it is published, so readers never see it half written.
   if (!gHooks.compare_exchange_strong(expected, copy)) {
      free(copy);
   }
}

void
MXUser_SetInPanic(const void *lock, const char *message)
{
   const MXUserHooks *hooks = MXUserInstalledHooks();

   // Set before the hook runs, so a hook that asks MXUser_InPanic gets TRUE.
   gInPanic.store(TRUE);
   if (hooks != NULL && hooks->panic != NULL) {
      hooks->panic(lock, message);
   }
}

Bool
MXUser_InPanic(void)
{
   const MXUserHooks *hooks = MXUserInstalledHooks();

   if (gInPanic.load()) {
      return TRUE;
   }
   // Without a panic recorded here, the installed hook has the last word, and with no hook the
   // answer is FALSE.
   return hooks != NULL && hooks->inPanic != NULL ? hooks->inPanic() : FALSE;
}

void
MXUser_SetStatsReporter(void *context, uint32_t lineSize, void *ignored,
                        MXUserStatsReporter *reporter)
{
   (void)ignored;
   free(gStatsLine);
   // A line size of 0 still gets one byte, while the recorded size stays 0.
   gStatsLine = static_cast<char *>(Util_SafeMalloc(lineSize == 0 ? 1 : lineSize));
   gStatsLineSize = lineSize;
   gStatsContext = context;
   gStatsReporter = reporter;
}

void
MXUser_SetContentionParams(uint64_t minimumCount, uint64_t second, double ratio)
{
   gContentionCount = minimumCount;
   gContentionSecond = second;
   gContentionRatio = ratio;
}

void
MXUser_PerLockData(void)
{
   pthread_mutex_t *lock = ListLock();

   if (gStatsReporter == NULL || lock == NULL) {
      return;
   }
   pthread_mutex_lock(lock);
   // The new maximum is kept aside until the pass ends. With 4 already reported and a ring holding
   // 6 then 5, raising the limit at once would skip 5.
   uint64_t highest = gHighestReported;
   MXUserHeader *header = gListHead;
   if (header != NULL) {
      do {
         if (header->serialNumber > gHighestReported) {
            Str_Snprintf(gStatsLine, gStatsLineSize, "MXUser: n n=%s l=%llu r=0x%x\n", header->name,
                         (unsigned long long)header->serialNumber, header->rank);
            // The reporter runs with the list lock held. The line goes through "%s" because a
            // lock's name may contain '%'.
            Report("%s", gStatsLine);
            highest = header->serialNumber > highest ? header->serialNumber : highest;
         }
         header = header->next;
      } while (header != gListHead);
   }
   // From now on only locks with higher serial numbers are reported, so each call prints just the
   // new ones.
   gHighestReported = highest;
   pthread_mutex_unlock(lock);
}

// This and the nine functions after it return 0 and touch no state; the last one returns nothing.
int
MXUser_Noop1(void)
{
   return 0;
}

int
MXUser_Noop2(void)
{
   return 0;
}

int
MXUser_Noop3(void)
{
   return 0;
}

int
MXUser_Noop4(void)
{
   return 0;
}

int
MXUser_Noop5(void)
{
   return 0;
}

int
MXUser_Noop6(void)
{
   return 0;
}

int
MXUser_Noop7(void)
{
   return 0;
}

int
MXUser_Noop8(void)
{
   return 0;
}

int
MXUser_Noop9(void)
{
   return 0;
}

int
MXUser_Noop10(void)
{
   return 0;
}

void
MXUser_Noop11(void)
{
}
