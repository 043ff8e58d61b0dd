// Tasks created and closed from inside and outside their callbacks, while the executor is
// destroyed with timers firing, wait sources being fed and submissions pending. Run under
// ThreadSanitizer by scripts/check tsan.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/Queue.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WaitTask.h"
#include "sarvik/task/WorkTask.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"

namespace sarvik::task {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;
using platform::dispatch::DataSource;
using std::chrono::nanoseconds;

// Handles made inside callbacks; they outlive the executor and are dropped by the test.
struct Spawned {
    std::mutex mutex;
    std::vector<TimerTask> timers;
    std::vector<WorkTask<void()>> works;

    void Keep(TimerTask timer) {
        std::lock_guard lock(mutex);
        timers.push_back(std::move(timer));
    }
    void Keep(WorkTask<void()> work) {
        std::lock_guard lock(mutex);
        works.push_back(std::move(work));
    }
};

// A component that re-arms its wait task from the task's callback. The callback holds the
// component while it runs, as components do, so the handle has one owner at a time: the last
// reference goes either outside (the close waits for a running callback) or inside the
// callback (the close returns at once).
struct RearmingReader : std::enable_shared_from_this<RearmingReader> {
    WaitTask wait;

    void Arm(const std::shared_ptr<TaskExecutor>& executor, std::shared_ptr<DataSource> source,
             WorkTask<void(int)>& shared) {
        wait = CreateWaitTask(executor, std::move(source), [weak = weak_from_this(), &shared] {
            if (auto self = weak.lock()) {
                shared.Submit(1);
                self->wait.Start();
            }
        });
        wait.Start();
    }
};

// A timer that closes itself from its own callback after a few fires; no one else touches it.
struct SelfClosingTimer {
    TimerTask handle;
    std::atomic<int> fires{0};
    std::atomic<bool> closedItself{false};
};

void RunOneRound(int round) {
    std::shared_ptr<TaskExecutor> executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("stress"));
    Spawned spawned;
    std::atomic<int> calls{0};

    // Work shared by every callback below; closed only by the executor's destruction.
    auto shared = CreateWorkTask<void(int)>(executor, [&](int value) { calls += value > 0 ? 1 : 0; });

    std::vector<std::unique_ptr<SelfClosingTimer>> selfClosing;
    for (int i = 0; i < 6; ++i) {
        auto timer = std::make_unique<SelfClosingTimer>();
        SelfClosingTimer* raw = timer.get();
        raw->handle = CreateTimerTask(executor, [&, raw] {
            if (++raw->fires == 3) {
                raw->handle.Reset();  // must not wait on itself
                raw->closedItself = true;
            }
            shared.Submit(1);
        });
        raw->handle.Start(nanoseconds(0), std::chrono::microseconds(200));
        selfClosing.push_back(std::move(timer));
    }

    // Timers that make new tasks from inside, also while the executor is being destroyed (which
    // then hands out empty handles). The executor outlives every callback, so a callback may
    // use it without owning it.
    std::shared_ptr<TaskExecutor> unowned(std::shared_ptr<void>(), executor.get());
    std::vector<TimerTask> spawners;
    for (int i = 0; i < 4; ++i) {
        spawners.push_back(CreateTimerTask(executor, [&] {
            TimerTask child = CreateTimerTask(unowned, [&] { calls++; });
            child.Start(nanoseconds(0), nanoseconds(0));
            spawned.Keep(std::move(child));
            auto work = CreateWorkTask<void()>(unowned, [&] { calls++; });
            work.Submit();
            spawned.Keep(std::move(work));
        }));
        spawners.back().Start(nanoseconds(0), std::chrono::microseconds(500));
    }

    // Wait tasks re-armed from their own callbacks, fed by a merging thread.
    std::vector<std::weak_ptr<DataSource>> sources;
    std::vector<std::shared_ptr<RearmingReader>> readers;
    for (int i = 0; i < 4; ++i) {
        auto source = DataSource::createAdd(executor->GetWaitTaskDispatchQueue());
        sources.push_back(source);
        readers.push_back(std::make_shared<RearmingReader>());
        readers.back()->Arm(executor, std::move(source), shared);
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            for (auto& weak : sources) {
                if (auto source = weak.lock())
                    source->merge(1);
            }
            std::this_thread::yield();
        }
    });

    // Work closed from outside while its submissions are pending.
    auto outside = CreateWorkTask<void(int)>(executor, [&](int) { calls++; });
    for (int i = 0; i < 50; ++i)
        outside.Submit(i);
    for (int i = 0; i < 100; ++i)
        shared.Submit(0);

    ASSERT_TRUE(Eventually([&] { return calls.load() > 20; })) << "round " << round;
    outside.Reset();
    spawners[0].Reset();
    readers[0].reset();

    executor.reset();  // everything else is still live and pending
    feeding = false;
    feeder.join();
    for (auto& timer : selfClosing)
        EXPECT_TRUE(timer->closedItself || timer->fires < 3);
}

TEST(TaskStressTest, ExecutorDestroyedWhileTasksAreCreatedAndClosedEverywhere) {
    for (int round = 0; round < 20; ++round)
        RunOneRound(round);
}

TEST(TaskStressTest, LastReferenceDroppedInsideItsOwnCallbackDestroysTheExecutorElsewhere) {
    // Owners that lock a weak executor in a callback can end up holding the last reference.
    // Destroying it right there would wait for that very callback.
    for (int round = 0; round < 20; ++round) {
        auto queue = platform::dispatch::makeConcurrentQueue("last");
        std::weak_ptr<platform::dispatch::Queue> weakQueue = queue;
        auto owner = std::make_shared<std::shared_ptr<TaskExecutor>>(CreateGrandCentralDispatchExecutor(queue));
        queue.reset();
        EventCounter dropped;
        TimerTask timer = CreateTimerTask(*owner, [] {});
        timer.Start(nanoseconds(0), std::chrono::microseconds(100));
        auto work = CreateWorkTask<void()>(*owner, [owner, &dropped] {
            owner->reset();
            dropped.Bump();
        });
        work.Submit();
        ASSERT_TRUE(dropped.WaitForAtLeast(1));
        EXPECT_TRUE(Eventually([&] { return weakQueue.expired(); }));
    }
}

}  // namespace
}  // namespace sarvik::task
