#include "sarvik/task/GcdExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/dispatch/DataSource.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WaitTask.h"
#include "sarvik/task/WorkTask.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"

namespace sarvik::task {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(GcdExecutorTest, DestructionClosesEveryTaskAndReleasesTheOwnedQueueLast) {
    auto queue = platform::dispatch::makeConcurrentQueue("owned");
    std::weak_ptr<platform::dispatch::Queue> weakQueue = queue;
    auto executor = CreateGrandCentralDispatchExecutor(std::move(queue));

    Gate timerEntered;
    std::atomic<bool> timerRunning{false};
    TimerTask timer = CreateTimerTask(executor, [&] {
        timerRunning = true;
        timerEntered.Open();
        std::this_thread::sleep_for(20ms);
        timerRunning = false;
    });
    timer.Start(nanoseconds(0), 1ms);

    auto source = platform::dispatch::DataSource::createOr(executor->GetWaitTaskDispatchQueue());
    WaitTask wait = CreateWaitTask(executor, source, [] {});
    wait.Start();

    std::atomic<int> worked{0};
    auto work = CreateWorkTask<void(int)>(executor, [&](int) {
        std::this_thread::sleep_for(1ms);
        ++worked;
    });
    for (int i = 0; i < 10; ++i)
        work.Submit(i);

    ASSERT_TRUE(timerEntered.WaitOpen());
    executor.reset();

    EXPECT_FALSE(timerRunning);
    EXPECT_TRUE(source->isCancelled());
    EXPECT_EQ(worked, 10);
    EXPECT_FALSE(wait);
    source.reset();
    // A source's last invocation may still hold the queue for a moment after its cancel handler.
    EXPECT_TRUE(Eventually([&] { return weakQueue.expired(); }));
}

TEST(GcdExecutorTest, ProcessExitWithTheDefaultExecutorsTasksLiveAndWorkersBusyIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Statics like a component's: closed at exit, before the default executor goes.
            static TimerTask ticking = CreateTimerTask(GetDefaultExecutor(), [] {});
            ticking.Start(nanoseconds(0), std::chrono::microseconds(100));
            static auto pending =
                CreateWorkTask<void()>(GetDefaultExecutor(), [] { std::this_thread::sleep_for(1ms); });
            for (int i = 0; i < 20; ++i)
                pending.Submit();
            Gate busy;
            platform::dispatch::globalQueue()->async([&busy] {
                busy.Open();
                std::this_thread::sleep_for(1s);  // still running when the process ends
            });
            busy.WaitOpen();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GcdExecutorTest, DefaultExecutorIsOneObjectOverTheGlobalQueue) {
    EXPECT_EQ(GetDefaultExecutor(), GetDefaultGrandCentralDispatchExecutor());
    EXPECT_EQ(GetDefaultExecutor()->GetWaitTaskDispatchQueue(), platform::dispatch::globalQueue());
}

TEST(GcdExecutorTest, CloseWaitingOnAnotherTasksCallbackFromAWorkerDoesNotDeadlock) {
    // Closes made on worker threads wait synchronously; the pool grows around them.
    auto executor = CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue());
    constexpr int kTasks = 32;
    Gate release;
    EventCounter entered;
    EventCounter closed;
    std::vector<TimerTask> timers;
    for (int i = 0; i < kTasks; ++i) {
        timers.push_back(CreateTimerTask(executor, [&] {
            entered.Bump();
            release.WaitOpen();
        }));
        timers.back().Start(nanoseconds(0), nanoseconds(0));
    }
    ASSERT_TRUE(entered.WaitForAtLeast(kTasks));
    auto closers = CreateWorkTask<void(TimerTask*)>(executor, [&](TimerTask* timer) {
        timer->Reset();
        closed.Bump();
    });
    for (auto& timer : timers)
        closers.Submit(&timer);
    release.Open();
    EXPECT_TRUE(closed.WaitForAtLeast(kTasks));
}

// What one item of a serial queue closes: tasks of that queue with an event, a fire and a call
// queued behind the item, and the item's own work task with a second call queued. Kept on the
// heap so that a close that never returns leaves its worker wedged on objects that stay, and the
// test reports the hang instead of waiting with it.
struct ClosedFromTheQueue {
    std::shared_ptr<TaskExecutor> executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeSerialQueue("own"));
    std::shared_ptr<platform::dispatch::DataSource> source =
        platform::dispatch::DataSource::createOr(executor->GetWaitTaskDispatchQueue());
    WaitTask wait;
    TimerTask timer;
    WorkTask<void(std::shared_ptr<int>)> other;
    WorkTask<void(int)> closer;
    std::atomic<int> lateCalls{0};
    Gate go;
    EventCounter closed;
};

TEST(GcdExecutorTest, ClosesMadeOnTheirOwnSerialQueueReturnAndNothingOfTheTaskRunsAfterThem) {
    auto tasks = std::make_unique<ClosedFromTheQueue>();
    ClosedFromTheQueue& t = *tasks;
    t.wait = CreateWaitTask(t.executor, t.source, [&t] { ++t.lateCalls; });
    t.timer = CreateTimerTask(t.executor, [&t] { ++t.lateCalls; });
    t.other = CreateWorkTask<void(std::shared_ptr<int>)>(t.executor, [&t](std::shared_ptr<int>) { ++t.lateCalls; });
    t.closer = CreateWorkTask<void(int)>(t.executor, [&t](int which) {
        if (which != 0) {
            ++t.lateCalls;
            return;
        }
        t.go.WaitOpen();
        t.wait.Reset();
        t.timer.Reset();
        t.other.Reset();
        t.closer.Reset();
        t.closed.Bump();
    });

    t.closer.Submit(0);
    // All of these queue behind the closing call while it waits.
    t.wait.Start();
    t.source->merge(1);
    t.timer.Start(nanoseconds(0), nanoseconds(0));
    auto argument = std::make_shared<int>(1);
    std::weak_ptr<int> weakArgument = argument;
    t.other.Submit(std::move(argument));
    t.closer.Submit(1);
    t.go.Open();

    if (!t.closed.WaitForAtLeast(1)) {
        ADD_FAILURE() << "a close made on its own serial queue did not return";
        tasks.release();  // a worker is wedged on them: they stay until the process ends
        return;
    }
    t.executor.reset();  // returns once every task closed and its queue drained
    EXPECT_EQ(t.lateCalls.load(), 0);
    EXPECT_TRUE(weakArgument.expired());
    EXPECT_TRUE(t.source->isCancelled());
}

}  // namespace
}  // namespace sarvik::task
