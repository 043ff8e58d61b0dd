/*
 * The library's locks: recursion and its counts across threads, try-lock,
 * reference counts, singletons, condition variables with their time-outs and
 * hand-back of the count, outside locks, the listing, and the fatal misuses.
 */
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/str.h"
#include "lib/public/userlock.h"
#include "testing/Eventually.h"
#include "testing/RunInChild.h"

using ::testing::HasSubstr;
using zv::testing::RunInChild;

namespace {

// The owner of a recursive lock can take it again, so a try from the owning thread says nothing
// about whether the lock is free. This runs the try on a second thread, and the join makes the
// result readable here.
Bool
TryFromAnotherThread(MXUserRecLock *lock)
{
   Bool taken = FALSE;
   std::thread other([&] {
      taken = MXUser_TryAcquireRecLock(lock);
      // The thread that took the lock must also be the one to release it, and the caller finds the
      // lock as it was before.
      if (taken) {
         MXUser_ReleaseRecLock(lock);
      }
   });
   other.join();
   return taken;
}

TEST(MXUserRecLock, NeedsAsManyReleasesAsAcquisitions)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("test.rec", 7);
   EXPECT_EQ(MXUser_GetRecLockRank(lock), 7u);
   EXPECT_EQ(MXUser_GetRecLockOutsideHandle(lock), nullptr);
   EXPECT_FALSE(MXUser_IsRecLockHeld(lock));
   for (int i = 0; i < 3; i++) {
      MXUser_AcquireRecLock(lock);
   }
   EXPECT_TRUE(MXUser_IsRecLockHeld(lock));
   // Each pass tries before it releases, with 3 - i acquisitions left: 3, then 2, then 1. Even the
   // last single acquisition has to keep the other thread out.
   for (int i = 0; i < 3; i++) {
      EXPECT_FALSE(TryFromAnotherThread(lock)) << "after " << i << " releases";
      MXUser_ReleaseRecLock(lock);
   }
   EXPECT_FALSE(MXUser_IsRecLockHeld(lock));
   EXPECT_TRUE(TryFromAnotherThread(lock));
   MXUser_DestroyRecLock(lock);
   // Destroying NULL has to be accepted without effect, so callers need no check of their own.
   MXUser_DestroyRecLock(NULL);
}

TEST(MXUserRecLock, TryAcquireByTheOwnerCounts)
{
   MXUserRecLock *lock = MXUser_CreateRecLock(NULL, 0);
   MXUser_AcquireRecLock(lock);
   // A successful try by the owner raises the count from 1 to 2, so it needs its own release. The
   // first release below brings it back to 1 and the lock stays taken.
   EXPECT_TRUE(MXUser_TryAcquireRecLock(lock));
   MXUser_ReleaseRecLock(lock);
   EXPECT_FALSE(TryFromAnotherThread(lock)) << "one acquisition still held";
   MXUser_ReleaseRecLock(lock);
   EXPECT_TRUE(TryFromAnotherThread(lock));
   MXUser_DestroyRecLock(lock);
}

TEST(MXUserRecLock, ReferenceCountKeepsTheLock)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("test.ref", 0);
   // The new lock has one reference and this makes two. The first destroy drops one and leaves the
   // lock usable; the second drops the last one, by which time the lock must no longer be held.
   MXUser_IncRefRecLock(lock);
   MXUser_DestroyRecLock(lock);
   MXUser_AcquireRecLock(lock); /* still alive */
   MXUser_ReleaseRecLock(lock);
   MXUser_DestroyRecLock(lock);
}

TEST(MXUserRecLock, MutualExclusionAcrossThreads)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("test.counter", 0);
   // A plain long on purpose: nothing but the lock orders the increments, so one that overlapped
   // another could be lost and the total would fall short of 4 * 10000 = 40000.
   long counter = 0;
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 10000; i++) {
            MXUser_AcquireRecLock(lock);
            // The nested acquisition puts the recursion count under contention too: the count has
            // to go 1, 2, 1, 0 in each turn before another thread gets in.
            MXUser_AcquireRecLock(lock);
            counter++;
            MXUser_ReleaseRecLock(lock);
            MXUser_ReleaseRecLock(lock);
         }
      });
   }
   for (auto &thread : threads) {
      thread.join();
   }
   EXPECT_EQ(counter, 40000);
   MXUser_DestroyRecLock(lock);
}

TEST(MXUserSingleton, TwoThreadsGetOneLock)
{
   for (int round = 0; round < 20; round++) {
      // The slot has to be empty at the start of each round, since a filled one just gives back
      // the lock it holds. The race is over who fills it first, and it is repeated because one
      // round may miss the overlap.
      std::atomic<MXUserRecLock *> slot{nullptr};
      std::atomic<bool> go{false};
      MXUserRecLock *seen[2] = {nullptr, nullptr};
      std::thread a([&] {
         // Both threads spin until go is set, so that they reach the creation as close together as
         // possible.
         while (!go) {
         }
         seen[0] = MXUser_CreateSingletonRecLock(&slot, "single", 1);
      });
      std::thread b([&] {
         while (!go) {
         }
         seen[1] = MXUser_CreateSingletonRecLock(&slot, "single", 1);
      });
      go = true;
      a.join();
      b.join();
      EXPECT_EQ(seen[0], seen[1]);
      EXPECT_EQ(seen[0], slot.load());
      // Both threads got the same pointer, so one destroy per round is right; a second would be a
      // destroy of a freed lock.
      MXUser_DestroyRecLock(slot.load());
   }
   std::atomic<MXUserExclLock *> exclSlot{nullptr};
   MXUserExclLock *first = MXUser_CreateSingletonExclLock(&exclSlot, "excl", 1);
   // Without a race the rule is the same: the second call finds the slot filled and returns the
   // lock from the first.
   EXPECT_EQ(MXUser_CreateSingletonExclLock(&exclSlot, "excl", 1), first);
   MXUser_DestroyExclLock(first);
}

TEST(MXUserExclLock, OwnerMayTakeItAgain)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("test.excl", 3);
   MXUser_AcquireExclLock(lock);
   MXUser_AcquireExclLock(lock);
   EXPECT_TRUE(MXUser_IsExclLockHeld(lock));
   EXPECT_TRUE(MXUser_TryAcquireExclLock(lock));
   // Starts as TRUE so that the FALSE checked below can have come from nothing but the refused
   // try.
   Bool otherTook = TRUE;
   std::thread other([&] { otherTook = MXUser_TryAcquireExclLock(lock); });
   other.join();
   EXPECT_FALSE(otherTook);
   // Two acquisitions and one successful try by the owner make a count of 3, hence three releases
   // before the lock is free.
   for (int i = 0; i < 3; i++) {
      MXUser_ReleaseExclLock(lock);
   }
   EXPECT_FALSE(MXUser_IsExclLockHeld(lock));
   MXUser_DestroyExclLock(lock);
   MXUser_DestroyExclLock(NULL);
}

TEST(MXUserCondVar, TimedWaitReturnsWithTheCountRestored)
{
   MXUserRecLock *lock = MXUser_CreateRecLock("test.cv", 0);
   MXUserCondVar *condVar = MXUser_CreateCondVarRecLock(lock);
   MXUser_AcquireRecLock(lock);
   // Taken twice so that the wait has a count above 1 to put back. A wait that came back with a
   // count of 1 would pass the held check but leave the lock free after the first release.
   MXUser_AcquireRecLock(lock);
   auto start = std::chrono::steady_clock::now();
   MXUser_TimedWaitCondVarRecLock(lock, condVar, 100);
   auto waited = std::chrono::steady_clock::now() - start;
   // Nothing signals the variable, so the wait has to end by its time-out of 100 ms. The bound of
   // 95 allows for small differences between clocks.
   EXPECT_GE(waited, std::chrono::milliseconds(95));
   EXPECT_TRUE(MXUser_IsRecLockHeld(lock));
   MXUser_ReleaseRecLock(lock);
   EXPECT_FALSE(TryFromAnotherThread(lock)) << "the second acquisition came back";
   MXUser_ReleaseRecLock(lock);
   EXPECT_TRUE(TryFromAnotherThread(lock));
   MXUser_DestroyCondVar(condVar);
   MXUser_DestroyRecLock(lock);
}

TEST(MXUserCondVar, SignalWakesAWaiter)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("test.cv.excl", 0);
   MXUserCondVar *condVar = MXUser_CreateCondVarExclLock(lock);
   bool ready = false;
   bool woken = false;
   std::thread waiter([&] {
      MXUser_AcquireExclLock(lock);
      // The flag is read under the lock and checked before each wait. If the main thread signals
      // first, ready is already true and the waiter never waits; without the loop it would sleep
      // on a signal that has passed.
      while (!ready) {
         MXUser_WaitCondVarExclLock(lock, condVar);
      }
      woken = true;
      MXUser_ReleaseExclLock(lock);
   });
   MXUser_AcquireExclLock(lock);
   // The flag changes while the lock is held, so the waiter cannot miss it between its check and
   // its wait.
   ready = true;
   MXUser_SignalCondVar(condVar);
   MXUser_ReleaseExclLock(lock);
   waiter.join();
   EXPECT_TRUE(woken);

   std::atomic<int> finished{0};
   bool go = false;
   std::vector<std::thread> waiters;
   for (int i = 0; i < 3; i++) {
      waiters.emplace_back([&] {
         MXUser_AcquireExclLock(lock);
         while (!go) {
            // The timed wait with MXUSER_WAIT_INFINITE has to behave like the untimed one: it
            // comes back when woken, not at a time limit.
            MXUser_TimedWaitCondVarExclLock(lock, condVar, MXUSER_WAIT_INFINITE);
         }
         MXUser_ReleaseExclLock(lock);
         // Counted after the lock is released, so the counter has to be atomic by itself.
         finished++;
      });
   }
   MXUser_AcquireExclLock(lock);
   go = true;
   // One signal need not wake more than one waiter, and the joins below would then hang on the
   // others. The broadcast reaches whichever of the three are already waiting; a later one sees go
   // set.
   MXUser_BroadcastCondVar(condVar);
   MXUser_ReleaseExclLock(lock);
   for (auto &thread : waiters) {
      thread.join();
   }
   EXPECT_EQ(finished.load(), 3);
   // Destroyed after the joins, when no thread can still be waiting on it.
   MXUser_DestroyCondVar(condVar);
   MXUser_DestroyCondVar(NULL);
   MXUser_DestroyExclLock(lock);
}

// The misuse ends the process, so it runs in a child whose exit code and output are examined here.
// The state dump has to come out along with the panic line, with the rank in hexadecimal and the
// count of the one acquisition.
TEST(MXUserFatal, DestroyingAHeldExclusiveLockDumpsAndStops)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      MXUserExclLock *lock = MXUser_CreateExclLock("held.excl", 0x42);
      MXUser_AcquireExclLock(lock);
      MXUser_DestroyExclLock(lock);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("MXUserDumpExclLock: Exclusive lock @ "));
   EXPECT_THAT(outcome.output, HasSubstr("\tname held.excl\n"));
   EXPECT_THAT(outcome.output, HasSubstr("\trank 0x42\n"));
   EXPECT_THAT(outcome.output, HasSubstr("\tlock count 1\n"));
   EXPECT_THAT(outcome.output,
               HasSubstr("Panic: MXUser_DestroyExclLock: Destroy of an acquired exclusive lock\n"));
}

TEST(MXUserFatal, DestroyingAHeldRecursiveLockDumpsAndStops)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      MXUserRecLock *lock = MXUser_CreateRecLock("held.rec", 1);
      MXUser_AcquireRecLock(lock);
      MXUser_DestroyRecLock(lock);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("MXUserDumpRecLock: Recursive lock @ "));
   // The count reads 0 because the destroy has already dropped the last reference when it finds
   // the lock still held.
   EXPECT_THAT(outcome.output, HasSubstr("\treference count 0\n"));
   EXPECT_THAT(
      outcome.output,
      HasSubstr("Panic: MXUserCondDestroyRecLock: Destroy of an acquired recursive lock\n"));
}

TEST(MXUserFatal, WaitingWithAnotherLockStops)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      MXUserRecLock *owner = MXUser_CreateRecLock("owner", 0);
      MXUserRecLock *other = MXUser_CreateRecLock("other", 0);
      MXUserCondVar *condVar = MXUser_CreateCondVarRecLock(owner);
      MXUser_AcquireRecLock(other);
      // The variable belongs to the first lock. Holding the second one does not help: the wait is
      // refused, and the message names the lock passed in and, at its end, the one the variable
      // was made for.
      MXUser_WaitCondVarRecLock(other, condVar);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output,
               HasSubstr("MXUserWaitCondVar: invalid use of lock other with condVar"));
   EXPECT_THAT(outcome.output, HasSubstr("; owner)\n"));
}

struct OutsideLock {
   std::atomic<int> acquired{0};
   std::atomic<int> released{0};
};

void
OutsideAcquire(void *handle)
{
   static_cast<OutsideLock *>(handle)->acquired++;
}
void
OutsideRelease(void *handle)
{
   static_cast<OutsideLock *>(handle)->released++;
}
// Succeeds without counting, so a try leaves acquired and released as they were.
Bool
OutsideTry(void *)
{
   return TRUE;
}
// Held means more acquisitions than releases, so after one of each the lock counts as free again.
Bool
OutsideHeld(void *handle)
{
   OutsideLock *lock = static_cast<OutsideLock *>(handle);
   return lock->acquired > lock->released;
}
const char *
OutsideName(void *)
{
   return "outside";
}

TEST(MXUserOutside, BoundLockUsesTheHooks)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      OutsideLock outside;
      if (MXUser_BindRecLockToOutside(&outside, 5) != NULL) {
         // Each failed check leaves with its own exit code, 2 to 4, so the parent's report shows
         // which step went wrong; 0 means the child ran to its end.
         _exit(2); /* no hooks yet */
      }
      // Filled by position, so the entries must follow the order of the fields in MXUserHooks.
      // Those left NULL are not needed by the calls below.
      MXUserHooks hooks = {NULL,           NULL,       OutsideAcquire,
                           OutsideRelease, OutsideTry, OutsideHeld,
                           OutsideName,    NULL,       NULL};
      MXUser_InstallHooks(&hooks);
      MXUserRecLock *lock = MXUser_BindRecLockToOutside(&outside, 5);
      MXUser_AcquireRecLock(lock);
      if (!MXUser_IsRecLockHeld(lock) || !MXUser_TryAcquireRecLock(lock)) {
         _exit(3);
      }
      MXUser_ReleaseRecLock(lock);
      // One acquire, one try and one release were made. The try hook adds nothing, so both
      // counters stand at 1 if each call reached its hook once.
      if (outside.acquired != 1 || outside.released != 1 ||
          MXUser_GetRecLockOutsideHandle(lock) != &outside) {
         _exit(4);
      }
      MXUser_DumpRecLock(lock);
      MXUser_DestroyRecLock(lock);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("\tname outside *\n"));
   EXPECT_THAT(outcome.output, HasSubstr("\tjwmLock "));
}

TEST(MXUserPanic, InPanicAndItsHook)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      // Static so that the hook, a lambda without captures, can still write to it.
      static std::string heard;
      MXUserHooks hooks = {};
      hooks.panic = [](const void *, const char *message) { heard = message; };
      MXUser_InstallHooks(&hooks);
      if (MXUser_InPanic()) {
         _exit(2);
      }
      // Has to set the flag and pass the message on to the hook. The process goes on running,
      // which lets the next line look at both.
      MXUser_SetInPanic(NULL, "going down");
      if (!MXUser_InPanic() || heard != "going down") {
         _exit(3);
      }
   });
   EXPECT_EQ(outcome.exitCode, 0);
}

std::string gReported;

// Formats one report into a bounded line, cutting what does not fit in 256 bytes, and appends it
// to the string given as context.
void
Collect(void *context, const char *format, va_list arguments)
{
   char line[256];
   Str_Vsnprintf(line, sizeof line, format, arguments);
   static_cast<std::string *>(context)->append(line);
}

TEST(MXUserStats, PerLockDataListsNewLocksOnce)
{
   MXUser_SetStatsReporter(&gReported, 256, NULL, Collect);
   MXUser_SetContentionParams(1, 2, 0.5);
   // Locks left unlisted by earlier tests would show up in the report, so a first listing takes
   // them out and its text is thrown away.
   MXUser_PerLockData();
   gReported.clear();
   MXUserRecLock *rec = MXUser_CreateRecLock("listed.rec", 0x10);
   MXUserExclLock *excl = MXUser_CreateExclLock("listed.excl", 0x20);
   MXUser_PerLockData();
   EXPECT_THAT(gReported, HasSubstr("MXUser: n n=listed.rec l="));
   EXPECT_THAT(gReported, HasSubstr(" r=0x10\n"));
   EXPECT_THAT(gReported, HasSubstr("MXUser: n n=listed.excl l="));
   gReported.clear();
   // Both locks were listed by the call before, so this one has nothing new to report, although
   // they still exist.
   MXUser_PerLockData();
   EXPECT_EQ(gReported, "");
   MXUser_DestroyRecLock(rec);
   MXUser_DestroyExclLock(excl);
}

TEST(MXUserNoop, TheEntryPointsThatDoNothingAnswerZero)
{
   int (*const answeringZero[])(void) = {MXUser_Noop1, MXUser_Noop2, MXUser_Noop3, MXUser_Noop4,
                                         MXUser_Noop5, MXUser_Noop6, MXUser_Noop7, MXUser_Noop8,
                                         MXUser_Noop9, MXUser_Noop10};
   for (auto noop : answeringZero) {
      EXPECT_EQ(noop(), 0);
   }
   MXUser_Noop11();
}

} // namespace
