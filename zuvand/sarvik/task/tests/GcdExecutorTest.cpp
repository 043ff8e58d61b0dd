#include "sarvik/task/GcdExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

}  // namespace
}  // namespace sarvik::task
