#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/tests/Waiting.h"

namespace platform::dispatch {
namespace {

using namespace testing;

TEST(QueueTest, ConcurrentQueueRunsEverySubmissionFromManyThreads) {
  auto queue = makeConcurrentQueue("test");
  EventCounter done;
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) queue->async([&] { done.bump(); });
    });
  }
  for (auto& submitter : submitters) submitter.join();
  EXPECT_TRUE(done.waitForAtLeast(4000));
  EXPECT_EQ(done.count(), 4000);
}

TEST(QueueTest, ConcurrentQueueRunsItemsAtTheSameTime) {
  // Each item waits until all have started: this finishes only if they overlap.
  auto queue = makeConcurrentQueue();
  constexpr int kItems = 24;  // more than the processors, so the pool has to grow
  EventCounter started;
  EventCounter finished;
  for (int i = 0; i < kItems; ++i) {
    queue->async([&] {
      started.bump();
      if (started.waitForAtLeast(kItems)) finished.bump();
    });
  }
  EXPECT_TRUE(finished.waitForAtLeast(kItems));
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
      done.bump();
    });
  }
  ASSERT_TRUE(done.waitForAtLeast(500));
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
      gate->waitOpen();
      done.bump();
    });
    for (int i = 0; i < 10; ++i) queue->async([&] { done.bump(); });
    queue.reset();
    (gate++)->open();
  }
  EXPECT_TRUE(done.waitForAtLeast(22));
}

TEST(QueueTest, AsyncFunctionPassesItsContext) {
  EventCounter counter;
  globalQueue()->asyncFunction(&counter, [](void* context) { static_cast<EventCounter*>(context)->bump(7); });
  EXPECT_TRUE(counter.waitForAtLeast(7));
}

TEST(QueueTest, GlobalQueueIsOneObject) {
  EXPECT_EQ(globalQueue().get(), globalQueue().get());
  std::weak_ptr<Queue> weak = globalQueue();
  { std::shared_ptr<Queue> copy = globalQueue(); }
  EXPECT_FALSE(weak.expired());
}

}  // namespace
}  // namespace platform::dispatch
