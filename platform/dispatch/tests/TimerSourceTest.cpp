#include "platform/dispatch/TimerSource.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/tests/Waiting.h"

namespace platform::dispatch {
namespace {

using namespace testing;

struct Timer {
  std::shared_ptr<TimerSource> source = TimerSource::create(makeConcurrentQueue());
  EventCounter fires;
  EventCounter invocations;
  std::atomic<std::int64_t> firstFireAt{0};

  Timer() {
    source->setEventHandler([this] {
      std::int64_t unset = 0;
      firstFireAt.compare_exchange_strong(unset, Deadline::clockNow(Deadline::Clock::Monotonic));
      fires.bump(static_cast<int>(source->data()));
      invocations.bump();
    });
  }
  ~Timer() { cancelAndWait(source); }
};

TEST(TimerSourceTest, OneShotFiresOnceAtItsTime) {
  Timer timer;
  std::int64_t start = Deadline::clockNow(Deadline::Clock::Monotonic);
  timer.source->setTimer(Deadline::fromNow(20ms), kForever);
  timer.source->resume();
  ASSERT_TRUE(timer.fires.waitForAtLeast(1));
  EXPECT_GE(timer.firstFireAt - start, 20'000'000);
  settle();
  EXPECT_EQ(timer.fires.count(), 1);
}

TEST(TimerSourceTest, RepeatingTimerKeepsFiring) {
  Timer timer;
  timer.source->setTimer(Deadline::now(), 2ms);
  timer.source->resume();
  EXPECT_TRUE(timer.fires.waitForAtLeast(5));
}

TEST(TimerSourceTest, FiresCoalesceWhileSuspendedAndStayPending) {
  Timer timer;
  timer.source->setTimer(Deadline::now(), 1ms);
  settle();  // about fifty fires come due while the source is still suspended
  EXPECT_EQ(timer.invocations.count(), 0);
  timer.source->resume();
  ASSERT_TRUE(timer.invocations.waitForAtLeast(1));
  EXPECT_GT(timer.fires.count(), 10);
}

TEST(TimerSourceTest, SettingTheTimerDropsPendingFires) {
  Timer timer;
  timer.source->setTimer(Deadline::now(), kForever);
  settle();  // came due while suspended
  timer.source->setTimer(Deadline::fromNow(1h), kForever);
  timer.source->resume();
  settle();
  EXPECT_EQ(timer.invocations.count(), 0);
}

TEST(TimerSourceTest, StartTable) {
  struct Case {
    const char* name;
    Deadline start;
    bool fires;
  };
  const Case cases[] = {
      {"in the past fires at once", Deadline::fromNow(-1s), true},
      {"now fires at once", Deadline::now(), true},
      {"on the wall clock", Deadline::atWallTime(std::chrono::system_clock::now() + 5ms), true},
      {"wall clock in the past", Deadline::atWallTime(std::chrono::system_clock::now() - 1h), true},
      {"never does not fire", Deadline::never(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timer timer;
    timer.source->setTimer(c.start, kForever);
    timer.source->resume();
    if (c.fires) {
      EXPECT_TRUE(timer.fires.waitForAtLeast(1));
    } else {
      settle();
      EXPECT_EQ(timer.fires.count(), 0);
    }
  }
}

TEST(TimerSourceTest, ReplacingARunningScheduleTakesTheNewOne) {
  Timer timer;
  timer.source->setTimer(Deadline::fromNow(1h), 1h);
  timer.source->resume();
  timer.source->setTimer(Deadline::now(), kForever);
  ASSERT_TRUE(timer.fires.waitForAtLeast(1));
  settle();
  EXPECT_EQ(timer.fires.count(), 1);
}

TEST(TimerSourceTest, CancelFromItsOwnHandlerStopsIt) {
  auto source = TimerSource::create(makeConcurrentQueue());
  EventCounter fires;
  EventCounter cancels;
  source->setEventHandler([&, raw = source.get()] {
    fires.bump();
    raw->cancel();
  });
  source->setCancelHandler([&] { cancels.bump(); });
  source->setTimer(Deadline::now(), 1ms);
  source->resume();
  ASSERT_TRUE(cancels.waitForAtLeast(1));
  settle();
  EXPECT_EQ(fires.count(), 1);
}

}  // namespace
}  // namespace platform::dispatch
