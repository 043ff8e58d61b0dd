#include "sarvik/task/TimerTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/tests/Waiting.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::task {
namespace {

using namespace platform::dispatch::testing;
using std::chrono::nanoseconds;

class TimerTaskTest : public ::testing::Test {
 protected:
    std::shared_ptr<TaskExecutor> executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("timers"));
    EventCounter fires;
};

TEST_F(TimerTaskTest, ImmediateOneShotFiresOnceAndAgainAfterAnotherStart) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.bump(); });
    timer.Start(nanoseconds(0), nanoseconds(0));
    ASSERT_TRUE(fires.waitForAtLeast(1));
    settle();
    EXPECT_EQ(fires.count(), 1);
    timer.Start(nanoseconds(0), nanoseconds(0));
    ASSERT_TRUE(fires.waitForAtLeast(2));
    settle();
    EXPECT_EQ(fires.count(), 2);
}

TEST_F(TimerTaskTest, StopBeforeTheDelayPreventsTheCall) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.bump(); });
    timer.Start(100ms, nanoseconds(0));
    timer.Stop();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fires.count(), 0);
}

TEST_F(TimerTaskTest, DelayedOneShotFiresOnceAfterTheDelay) {
    auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> firedAfter{};
    TimerTask timer = CreateTimerTask(executor, [&] {
        firedAfter = std::chrono::steady_clock::now() - start;
        fires.bump();
    });
    timer.Start(30ms, nanoseconds(0));
    ASSERT_TRUE(fires.waitForAtLeast(1));
    EXPECT_GE(firedAfter.load(), 30ms);
    settle();
    EXPECT_EQ(fires.count(), 1);
}

TEST_F(TimerTaskTest, StoppedRepeatingTimerResumesWithTheNewSchedule) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.bump(); });
    timer.Start(nanoseconds(0), 1ms);
    ASSERT_TRUE(fires.waitForAtLeast(3));
    timer.Stop();
    timer.Sync();
    int stoppedAt = fires.count();
    settle();
    EXPECT_EQ(fires.count(), stoppedAt);
    timer.Start(20ms, nanoseconds(0));  // now a one shot
    ASSERT_TRUE(fires.waitForAtLeast(stoppedAt + 1));
    settle();
    EXPECT_EQ(fires.count(), stoppedAt + 1);
}

TEST_F(TimerTaskTest, StopDuringACallbackLetsItFinishAndCallsNoOther) {
    Gate entered;
    Gate release;
    std::atomic<int> finished{0};
    TimerTask timer = CreateTimerTask(executor, [&] {
        fires.bump();
        entered.open();
        release.waitOpen();
        ++finished;
    });
    timer.Start(nanoseconds(0), 1ms);
    ASSERT_TRUE(entered.waitOpen());
    timer.Stop();
    release.open();
    timer.Sync();
    EXPECT_EQ(finished, 1);
    settle();
    EXPECT_EQ(fires.count(), 1);
}

TEST_F(TimerTaskTest, ResetFromItsOwnCallbackReturnsAtOnce) {
    TimerTask timer;
    EventCounter resetReturned;
    timer = CreateTimerTask(executor, [&] {
        fires.bump();
        timer.Reset();
        resetReturned.bump();
    });
    timer.Start(nanoseconds(0), 1ms);
    ASSERT_TRUE(resetReturned.waitForAtLeast(1));
    settle();
    EXPECT_EQ(fires.count(), 1);
}

TEST_F(TimerTaskTest, DestroyingTheHandleWaitsForTheRunningCallback) {
    Gate entered;
    std::atomic<bool> callbackReturned{false};
    auto timer = std::make_unique<TimerTask>(CreateTimerTask(executor, [&] {
        entered.open();
        std::this_thread::sleep_for(50ms);
        callbackReturned = true;
    }));
    timer->Start(nanoseconds(0), nanoseconds(0));
    ASSERT_TRUE(entered.waitOpen());
    timer.reset();
    EXPECT_TRUE(callbackReturned);
}

TEST_F(TimerTaskTest, AbsoluteStartFiresAtTheWallClockTime) {
    TimerTask timer = CreateTimerTask(executor, [&] { fires.bump(); });
    auto at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + 20ms);
    timer.StartAbsolute(at);
    ASSERT_TRUE(fires.waitForAtLeast(1));
    EXPECT_GE(std::chrono::system_clock::now(), at);
}

TEST_F(TimerTaskTest, OperationsOnAnEmptyOrOrphanedHandleDoNothing) {
    TimerTask empty;
    empty.Start(nanoseconds(0), nanoseconds(0));
    empty.Stop();
    empty.Sync();
    empty.Reset();
    TimerTask orphan = CreateTimerTask(executor, [&] { fires.bump(); });
    executor.reset();
    orphan.Start(nanoseconds(0), nanoseconds(0));
    settle();
    EXPECT_EQ(fires.count(), 0);
}

}  // namespace
}  // namespace sarvik::task
