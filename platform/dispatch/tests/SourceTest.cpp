// The rules every source follows, shown on data sources, whose events the test makes itself.
#include "platform/dispatch/Source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/tests/Waiting.h"

namespace platform::dispatch {
namespace {

using namespace testing;

struct Recorder {
  EventCounter invocations;
  std::atomic<std::uintptr_t> total{0};
  std::atomic<std::uintptr_t> last{0};

  void attach(const std::shared_ptr<DataSource>& source) {
    source->setEventHandler([this, raw = source.get()] {
      last = raw->data();
      total += raw->data();
      invocations.bump();
    });
  }
};

TEST(SourceTest, NewSourceIsSuspendedAndCoalescesUntilResumed) {
  auto source = DataSource::createAdd(makeConcurrentQueue());
  Recorder recorder;
  recorder.attach(source);
  source->merge(2);
  source->merge(3);
  settle();
  EXPECT_EQ(recorder.invocations.count(), 0);
  source->resume();
  ASSERT_TRUE(recorder.invocations.waitForAtLeast(1));
  settle();
  EXPECT_EQ(recorder.invocations.count(), 1);
  EXPECT_EQ(recorder.last, 5u);
  cancelAndWait(source);
}

TEST(SourceTest, MergingTable) {
  struct Case {
    const char* name;
    std::shared_ptr<DataSource> (*make)(std::shared_ptr<Queue>);
    std::vector<std::uintptr_t> merged;
    std::uintptr_t expected;
  };
  const Case cases[] = {
      {"add sums", &DataSource::createAdd, {1, 2, 4, 4}, 11},
      {"or unites", &DataSource::createOr, {1, 2, 4, 4}, 7},
      {"zero is no event", &DataSource::createAdd, {0, 0, 6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = c.make(makeSerialQueue());
    Recorder recorder;
    recorder.attach(source);
    for (auto value : c.merged) source->merge(value);
    source->resume();
    ASSERT_TRUE(recorder.invocations.waitForAtLeast(1));
    EXPECT_EQ(recorder.last, c.expected);
    cancelAndWait(source);
  }
}

TEST(SourceTest, OneInvocationAtATimeOnAConcurrentQueue) {
  auto source = DataSource::createAdd(makeConcurrentQueue());
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<std::uintptr_t> total{0};
  source->setEventHandler([&, raw = source.get()] {
    if (inside.fetch_add(1) != 0) overlapped = true;
    total += raw->data();
    std::this_thread::yield();
    inside.fetch_sub(1);
  });
  source->resume();
  std::vector<std::thread> mergers;
  for (int t = 0; t < 4; ++t) {
    mergers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) source->merge(1);
    });
  }
  for (auto& merger : mergers) merger.join();
  EXPECT_TRUE(eventually([&] { return total == 8000u; }));
  EXPECT_FALSE(overlapped);
  cancelAndWait(source);
}

TEST(SourceTest, SuspendLetsTheRunningHandlerFinishAndHoldsLaterEvents) {
  auto source = DataSource::createAdd(makeConcurrentQueue());
  Gate entered;
  Gate release;
  EventCounter finished;
  std::atomic<std::uintptr_t> last{0};
  source->setEventHandler([&, raw = source.get()] {
    last = raw->data();
    entered.open();
    release.waitOpen();
    finished.bump();
  });
  source->resume();
  source->merge(1);
  ASSERT_TRUE(entered.waitOpen());
  source->suspend();
  source->merge(10);
  source->merge(20);
  release.open();
  ASSERT_TRUE(finished.waitForAtLeast(1));
  settle();
  EXPECT_EQ(finished.count(), 1);
  source->resume();
  ASSERT_TRUE(finished.waitForAtLeast(2));
  EXPECT_EQ(last, 30u);
  cancelAndWait(source);
}

TEST(SourceTest, CancelWaitsForTheRunningHandlerAndRunsTheCancelHandlerOnce) {
  auto source = DataSource::createAdd(makeConcurrentQueue());
  Gate entered;
  Gate release;
  std::atomic<bool> handlerDone{false};
  std::atomic<bool> cancelSawHandlerDone{false};
  EventCounter invocations;
  EventCounter cancels;
  source->setEventHandler([&] {
    invocations.bump();
    entered.open();
    release.waitOpen();
    handlerDone = true;
  });
  source->setCancelHandler([&] {
    cancelSawHandlerDone = handlerDone.load();
    cancels.bump();
  });
  source->resume();
  source->merge(1);
  ASSERT_TRUE(entered.waitOpen());
  source->cancel();
  source->cancel();
  source->merge(1);
  EXPECT_TRUE(source->isCancelled());
  release.open();
  ASSERT_TRUE(cancels.waitForAtLeast(1));
  settle();
  EXPECT_EQ(cancels.count(), 1);
  EXPECT_EQ(invocations.count(), 1);
  EXPECT_TRUE(cancelSawHandlerDone);
}

TEST(SourceTest, CancelHandlerOfASuspendedSourceWaitsForResume) {
  auto source = DataSource::createAdd(makeConcurrentQueue());
  EventCounter invocations;
  EventCounter cancels;
  source->setEventHandler([&] { invocations.bump(); });
  source->setCancelHandler([&] { cancels.bump(); });
  source->merge(1);
  source->cancel();
  settle();
  EXPECT_EQ(cancels.count(), 0);
  source->resume();
  ASSERT_TRUE(cancels.waitForAtLeast(1));
  EXPECT_EQ(invocations.count(), 0);
}

TEST(SourceTest, PlainFunctionsReceiveTheContext) {
  auto source = DataSource::createOr(makeSerialQueue());
  EventCounter counter;
  source->setContext(&counter);
  source->setEventFunction([](void* context) { static_cast<EventCounter*>(context)->bump(); });
  source->setCancelFunction([](void* context) { static_cast<EventCounter*>(context)->bump(100); });
  source->resume();
  source->merge(1);
  ASSERT_TRUE(counter.waitForAtLeast(1));
  source->cancel();
  EXPECT_TRUE(counter.waitForAtLeast(101));
}

TEST(SourceTest, HandlerMayCancelItsOwnSource) {
  auto source = DataSource::createAdd(makeConcurrentQueue());
  EventCounter cancels;
  EventCounter invocations;
  source->setEventHandler([&, raw = source.get()] {
    invocations.bump();
    raw->cancel();
  });
  source->setCancelHandler([&] { cancels.bump(); });
  source->resume();
  source->merge(1);
  ASSERT_TRUE(cancels.waitForAtLeast(1));
  source->merge(1);
  settle();
  EXPECT_EQ(invocations.count(), 1);
}

TEST(SourceDeathTest, ResumeBelowZeroIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto source = DataSource::createAdd(makeSerialQueue());
        source->resume();
        source->resume();
      },
      "resumed more often than suspended");
}

}  // namespace
}  // namespace platform::dispatch
