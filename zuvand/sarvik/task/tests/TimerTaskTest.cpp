/*
 * Runs timers on a real concurrent queue and counts their callbacks. A case typically starts a
 * timer, waits until the count reaches a total, then settles and compares the exact count, so a
 * surplus call shows as well as a missing one. Where a stop or a destruction must fall inside a
 * callback, a gate tells the test that the callback has been entered.
 */
#include "sarvik/task/TimerTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/dispatch/Queue.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/EventCounter.h"
#include "testing/Gate.h"
#include "testing/Settle.h"

namespace sarvik::task {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The fixture outlives the timers, which are locals of the test bodies, so a callback may use
// `fires` by reference until its timer is gone.
class TimerTaskTest : public ::testing::Test {
protected:
    std::shared_ptr<TaskExecutor> executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("timers"));
    EventCounter fires;
};

TEST_F(TimerTaskTest, ImmediateOneShotFiresOnceAndAgainAfterAnotherStart) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.Bump(); });
    timer.Start(nanoseconds(0), nanoseconds(0));
    ASSERT_TRUE(fires.WaitForAtLeast(1));
    Settle();
    EXPECT_EQ(fires.Count(), 1);
    timer.Start(nanoseconds(0), nanoseconds(0));
    // The wait takes a total since the fixture was made, not an increase: one call from the first
    // start plus one from this.
    ASSERT_TRUE(fires.WaitForAtLeast(2));
    Settle();
    EXPECT_EQ(fires.Count(), 2);
}

TEST_F(TimerTaskTest, StopBeforeTheDelayPreventsTheCall) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.Bump(); });
    timer.Start(100ms, nanoseconds(0));
    timer.Stop();
    // Sleeps past the 100 ms delay, so a call that Stop failed to prevent would have come by now.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fires.Count(), 0);
}

TEST_F(TimerTaskTest, DelayedOneShotFiresOnceAfterTheDelay) {
    auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> firedAfter{};
    TimerTask timer = CreateTimerTask(executor, [&] {
        // Stored before the bump, so the time is there once the wait on the count returns. `start`
        // was read before the timer started, so the measured time cannot come out shorter than the
        // real delay.
        firedAfter = std::chrono::steady_clock::now() - start;
        fires.Bump();
    });
    timer.Start(30ms, nanoseconds(0));
    ASSERT_TRUE(fires.WaitForAtLeast(1));
    EXPECT_GE(firedAfter.load(), 30ms);
    Settle();
    EXPECT_EQ(fires.Count(), 1);
}

TEST_F(TimerTaskTest, StoppedRepeatingTimerResumesWithTheNewSchedule) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.Bump(); });
    timer.Start(nanoseconds(0), 1ms);
    ASSERT_TRUE(fires.WaitForAtLeast(3));
    timer.Stop();
    timer.Sync();
    // Read after Sync, because a callback already running at Stop may still raise the count.
    int stoppedAt = fires.Count();
    Settle();
    EXPECT_EQ(fires.Count(), stoppedAt);
    timer.Start(20ms, nanoseconds(0));  // now a one shot
    ASSERT_TRUE(fires.WaitForAtLeast(stoppedAt + 1));
    Settle();
    EXPECT_EQ(fires.Count(), stoppedAt + 1);
}

TEST_F(TimerTaskTest, StopDuringACallbackLetsItFinishAndCallsNoOther) {
    Gate entered;
    Gate release;
    std::atomic<int> finished{0};
    TimerTask timer = CreateTimerTask(executor, [&] {
        fires.Bump();
        entered.Open();
        release.WaitOpen();
        ++finished;
    });
    timer.Start(nanoseconds(0), 1ms);
    ASSERT_TRUE(entered.WaitOpen());
    timer.Stop();
    // Opened before Sync: the callback is blocked on this gate, and Sync waits for that callback.
    // With a 1 ms period, further calls fall due while it is held, and the final count of 1 shows
    // that none was made.
    release.Open();
    timer.Sync();
    EXPECT_EQ(finished, 1);
    Settle();
    EXPECT_EQ(fires.Count(), 1);
}

TEST_F(TimerTaskTest, ResetFromItsOwnCallbackReturnsAtOnce) {
    // Declared empty first, so that the callback can capture the very handle it will reset.
    TimerTask timer;
    EventCounter resetReturned;
    timer = CreateTimerTask(executor, [&] {
        fires.Bump();
        timer.Reset();
        resetReturned.Bump();
    });
    timer.Start(nanoseconds(0), 1ms);
    // Bumped after Reset in the callback, so it stays at 0 if Reset waits for the call it is made
    // from.
    ASSERT_TRUE(resetReturned.WaitForAtLeast(1));
    Settle();
    EXPECT_EQ(fires.Count(), 1);
}

TEST_F(TimerTaskTest, DestroyingTheHandleWaitsForTheRunningCallback) {
    Gate entered;
    std::atomic<bool> callbackReturned{false};
    // Held by pointer so that the test chooses the moment of destruction. The flag is set after
    // the 50 ms sleep, so it is true after `reset` because the destructor waited.
    auto timer = std::make_unique<TimerTask>(CreateTimerTask(executor, [&] {
        entered.Open();
        std::this_thread::sleep_for(50ms);
        callbackReturned = true;
    }));
    timer->Start(nanoseconds(0), nanoseconds(0));
    ASSERT_TRUE(entered.WaitOpen());
    timer.reset();
    EXPECT_TRUE(callbackReturned);
}

TEST_F(TimerTaskTest, AbsoluteStartFiresAtTheWallClockTime) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.Bump(); });
    auto at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + 20ms);
    timer.StartAbsolute(at);
    ASSERT_TRUE(fires.WaitForAtLeast(1));
    // Compares with `at` as cut to microseconds, the same value the timer was given, so the
    // rounding cannot fail the check.
    EXPECT_GE(std::chrono::system_clock::now(), at);
}

TEST_F(TimerTaskTest, OperationsOnAnEmptyOrOrphanedHandleDoNothing) {
    TimerTask empty;
    empty.Start(nanoseconds(0), nanoseconds(0));
    empty.Stop();
    empty.Sync();
    empty.Reset();
    TimerTask orphan = CreateTimerTask(executor, [&] { fires.Bump(); });
    // Drops the owning reference to the executor; the timer handle does not keep it alive, so the
    // following Start has nothing to run on.
    executor.reset();
    orphan.Start(nanoseconds(0), nanoseconds(0));
    Settle();
    EXPECT_EQ(fires.Count(), 0);
}

}  // namespace
}  // namespace sarvik::task
