#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/EventCounter.h"
#include "testing/Gate.h"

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
      for (int i = 0; i < 1000; ++i) queue->async([&] { done.Bump(); });
    });
  }
  for (auto& submitter : submitters) submitter.join();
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
      if (started.WaitForAtLeast(kItems)) finished.Bump();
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
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
      done.Bump();
    });
  }
  ASSERT_TRUE(done.WaitForAtLeast(500));
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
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
    for (int i = 0; i < 10; ++i) queue->async([&] { done.Bump(); });
    queue.reset();
    (gate++)->Open();
  }
  EXPECT_TRUE(done.WaitForAtLeast(22));
}

TEST(QueueTest, AsyncFunctionPassesItsContext) {
  EventCounter counter;
  globalQueue()->asyncFunction(&counter,
                               [](void* context) { static_cast<EventCounter*>(context)->Bump(7); });
  EXPECT_TRUE(counter.WaitForAtLeast(7));
}

TEST(QueueTest, GlobalQueueIsOneObject) {
  EXPECT_EQ(globalQueue().get(), globalQueue().get());
  std::weak_ptr<Queue> weak = globalQueue();
  { std::shared_ptr<Queue> copy = globalQueue(); }
  EXPECT_FALSE(weak.expired());
}

}  // namespace
}  // namespace platform::dispatch
