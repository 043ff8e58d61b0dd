#include "platform/dispatch/WorkerPool.h"

#include <gtest/gtest.h>

#include "platform/dispatch/NoDestructor.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/Settle.h"

namespace platform::dispatch {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;

WorkerPool::Limits smallPool() {
  WorkerPool::Limits limits;
  limits.softLimit = 2;
  limits.hardLimit = 64;
  limits.idleTimeout = 50ms;
  limits.stallInterval = 1ms;
  return limits;
}

TEST(WorkerPoolTest, GrowsBeyondItsSoftLimitWhenEveryWorkerIsBlocked) {
  WorkerPool pool(smallPool());
  constexpr int kBlocked = 16;
  EventCounter started;
  Gate gate;
  for (int i = 0; i < kBlocked; ++i) {
    pool.submit([&] {
      started.Bump();
      gate.WaitOpen();
    });
  }
  EXPECT_TRUE(started.WaitForAtLeast(kBlocked));
  EXPECT_GE(pool.threadCount(), static_cast<std::size_t>(kBlocked));
  gate.Open();
}

TEST(WorkerPoolTest, StopsGrowingAtItsHardLimit) {
  WorkerPool::Limits limits = smallPool();
  limits.hardLimit = 4;
  WorkerPool pool(limits);
  EventCounter started;
  Gate gate;
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      started.Bump();
      gate.WaitOpen();
    });
  }
  EXPECT_TRUE(started.WaitForAtLeast(4));
  Settle();
  EXPECT_EQ(started.Count(), 4);
  EXPECT_EQ(pool.threadCount(), 4u);
  gate.Open();
  EXPECT_TRUE(started.WaitForAtLeast(8));
}

TEST(WorkerPoolTest, ShrinksWhenIdleAndGrowsAgain) {
  WorkerPool pool(smallPool());
  EventCounter done;
  for (int i = 0; i < 8; ++i) pool.submit([&] { done.Bump(); });
  ASSERT_TRUE(done.WaitForAtLeast(8));
  EXPECT_TRUE(Eventually([&] { return pool.threadCount() == 0; }));
  pool.submit([&] { done.Bump(); });
  EXPECT_TRUE(done.WaitForAtLeast(9));
}

TEST(WorkerPoolTest, WorkersThatSpinForMoreWorkParkWhenNoneComes) {
  WorkerPool::Limits limits = smallPool();
  limits.spinTime = 2ms;
  limits.idleTimeout = 10s;
  WorkerPool pool(limits);
  EventCounter done;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 4; ++i) pool.submit([&] { done.Bump(); });
    ASSERT_TRUE(done.WaitForAtLeast(4 * round));
    EXPECT_TRUE(Eventually([&] { return pool.idleCount() == pool.threadCount(); }));
  }
}

TEST(WorkerPoolTest, RetiredWorkersLeaveNoThreadToJoinAtExit) {
  // Like the shared pool, this one is never destroyed; ThreadSanitizer reports a retired
  // worker whose thread no one joined when the process exits.
  static NoDestructor<WorkerPool> pool(smallPool());
  EventCounter done;
  for (int i = 0; i < 8; ++i) pool->submit([&] { done.Bump(); });
  ASSERT_TRUE(done.WaitForAtLeast(8));
  EXPECT_TRUE(Eventually([&] { return pool->threadCount() == 0; }));
}

TEST(WorkerPoolTest, DestructionRunsWhatWasSubmitted) {
  EventCounter done;
  {
    WorkerPool pool(smallPool());
    for (int i = 0; i < 100; ++i) pool.submit([&] { done.Bump(); });
  }
  EXPECT_EQ(done.Count(), 100);
}

}  // namespace
}  // namespace platform::dispatch
