#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/dispatch/internal/ConcurrentQueue.h"
#include "platform/dispatch/internal/WorkerPool.h"
#include "testing/EventCounter.h"
#include "testing/Gate.h"

// The heap blocks the calling thread asks for while counting: what one submission costs.
namespace {
thread_local bool t_countAllocations = false;
thread_local std::size_t t_allocations = 0;
}  // namespace

// The counting operator new hands out malloc'd blocks, so its delete frees them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (t_countAllocations)
        ++t_allocations;
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace platform::dispatch {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;

TEST(QueueTest, ConcurrentQueueRunsEverySubmissionFromManyThreads) {
    auto queue = makeConcurrentQueue("test");
    EventCounter done;
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                queue->async([&] { done.Bump(); });
        });
    }
    for (auto& submitter : submitters)
        submitter.join();
    EXPECT_TRUE(done.WaitForAtLeast(4000));
    EXPECT_EQ(done.Count(), 4000);
}

TEST(QueueTest, ConcurrentQueueRunsItemsAtTheSameTime) {
    // Each item waits until all have started: this finishes only if they overlap.
    auto queue = makeConcurrentQueue();
    constexpr int kItems = 24;  // more than the processors, so the pool has to grow
    EventCounter started;
    EventCounter finished;
    for (int i = 0; i < kItems; ++i) {
        queue->async([&] {
            started.Bump();
            if (started.WaitForAtLeast(kItems))
                finished.Bump();
        });
    }
    EXPECT_TRUE(finished.WaitForAtLeast(kItems));
}

TEST(QueueTest, SerialQueueRunsItemsInOrderOneAtATime) {
    auto queue = makeSerialQueue("serial");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    EventCounter done;
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
            done.Bump();
        });
    }
    ASSERT_TRUE(done.WaitForAtLeast(500));
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(QueueTest, SubmittedWorkRunsAfterTheOwnerDropsTheQueue) {
    EventCounter done;
    Gate gates[2];
    Gate* gate = gates;
    for (auto make : {&makeSerialQueue, &makeConcurrentQueue}) {
        auto queue = make("dropped");
        queue->async([gate, &done] {
            gate->WaitOpen();
            done.Bump();
        });
        for (int i = 0; i < 10; ++i)
            queue->async([&] { done.Bump(); });
        queue.reset();
        (gate++)->Open();
    }
    EXPECT_TRUE(done.WaitForAtLeast(22));
}

TEST(QueueTest, AsyncFunctionPassesItsContext) {
    EventCounter counter;
    globalQueue()->asyncFunction(&counter, [](void* context) { static_cast<EventCounter*>(context)->Bump(7); });
    EXPECT_TRUE(counter.WaitForAtLeast(7));
}

TEST(QueueTest, EachSubmissionIsOneAllocation) {
    EventCounter ran;
    Gate warmHold;
    EventCounter warm;
    WorkerPool::Limits limits;
    limits.softLimit = 2;
    limits.idleTimeout = std::chrono::minutes(10);
    WorkerPool pool(limits);
    auto queue = std::make_shared<ConcurrentQueue>("counted", pool);
    // Every thread the pool may start exists already (the workers, and the monitor, which a job
    // submitted from a job starts), so a submission only queues and wakes.
    for (int i = 0; i < 2; ++i) {
        queue->async([&] {
            queue->async([] {});
            warm.Bump();
            warmHold.WaitOpen();
        });
    }
    ASSERT_TRUE(warm.WaitForAtLeast(2));
    warmHold.Open();
    constexpr int kCalls = 1000;
    // Three words of capture: more than a std::function keeps without a heap block of its own.
    int* first = nullptr;
    int* second = nullptr;
    t_allocations = 0;
    t_countAllocations = true;
    for (int i = 0; i < kCalls; ++i) {
        queue->async([&ran, first, second] { ran.Bump(first == second ? 1 : 0); });
        queue->asyncFunction(&ran, [](void* counter) { static_cast<EventCounter*>(counter)->Bump(); });
    }
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 2u * kCalls);
    EXPECT_TRUE(ran.WaitForAtLeast(2 * kCalls));
}

TEST(QueueTest, GlobalQueueIsOneObject) {
    EXPECT_EQ(globalQueue().get(), globalQueue().get());
    std::weak_ptr<Queue> weak = globalQueue();
    { std::shared_ptr<Queue> copy = globalQueue(); }
    EXPECT_FALSE(weak.expired());
}

}  // namespace
}  // namespace platform::dispatch
