/*
 * Tests timer sources on a concurrent queue: when they fire, how fires add up while the source is
 * suspended, and what a new schedule or a cancel does to the old one. A source starts suspended,
 * so the tests set a schedule and then resume it. Most go through one fixture that counts fires
 * and handler runs separately, because one run can stand for many fires. Checks that nothing more
 * happens wait for a settling period first.
 */
#include "platform/dispatch/TimerSource.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/tests/CancelAndWait.h"
#include "testing/EventCounter.h"
#include "testing/Settle.h"

namespace platform::dispatch {
namespace {

using namespace testing;
using namespace zv::testing;
using namespace std::chrono_literals;

struct Timer {
    std::shared_ptr<TimerSource> source = TimerSource::create(makeConcurrentQueue());
    EventCounter fires;
    EventCounter invocations;
    std::atomic<std::int64_t> firstFireAt{0};

    Timer() {
        source->setEventHandler([this] {
            std::int64_t unset = 0;
            // The exchange succeeds only while the value is still 0, so later runs leave the first
            // time in place.
            firstFireAt.compare_exchange_strong(unset, Deadline::clockNow(Deadline::Clock::Monotonic));
            // The source's data is the number of fires this run stands for. It is added before the
            // run is counted, so a test that has seen a run can rely on its fires being in.
            fires.Bump(static_cast<int>(source->data()));
            invocations.Bump();
        });
    }
    // The handler uses this object's members, so the source must be done with it before they go.
    ~Timer() { cancelAndWait(source); }
};

TEST(TimerSourceTest, OneShotFiresOnceAtItsTime) {
    Timer timer;
    // Taken before the deadline is computed, so the 20 ms, 20'000'000 ns, are a true lower bound
    // however slowly the test runs.
    std::int64_t start = Deadline::clockNow(Deadline::Clock::Monotonic);
    timer.source->setTimer(Deadline::fromNow(20ms), kForever);
    timer.source->resume();
    ASSERT_TRUE(timer.fires.WaitForAtLeast(1));
    EXPECT_GE(timer.firstFireAt - start, 20'000'000);
    Settle();
    EXPECT_EQ(timer.fires.Count(), 1);
}

TEST(TimerSourceTest, RepeatingTimerKeepsFiring) {
    Timer timer;
    timer.source->setTimer(Deadline::now(), 2ms);
    timer.source->resume();
    EXPECT_TRUE(timer.fires.WaitForAtLeast(5));
}

TEST(TimerSourceTest, FiresCoalesceWhileSuspendedAndStayPending) {
    Timer timer;
    timer.source->setTimer(Deadline::now(), 1ms);
    Settle();  // about fifty fires come due while the source is still suspended
    EXPECT_EQ(timer.invocations.Count(), 0);
    timer.source->resume();
    ASSERT_TRUE(timer.invocations.WaitForAtLeast(1));
    // One run may carry the whole backlog. The bound of 10 is far below the expected fifty, to
    // allow for a slow machine.
    EXPECT_GT(timer.fires.Count(), 10);
}

TEST(TimerSourceTest, SettingTheTimerDropsPendingFires) {
    Timer timer;
    timer.source->setTimer(Deadline::now(), kForever);
    Settle();  // came due while suspended
    timer.source->setTimer(Deadline::fromNow(1h), kForever);
    timer.source->resume();
    Settle();
    EXPECT_EQ(timer.invocations.Count(), 0);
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
            EXPECT_TRUE(timer.fires.WaitForAtLeast(1));
        } else {
            Settle();
            EXPECT_EQ(timer.fires.Count(), 0);
        }
    }
}

TEST(TimerSourceTest, ReplacingARunningScheduleTakesTheNewOne) {
    Timer timer;
    timer.source->setTimer(Deadline::fromNow(1h), 1h);
    timer.source->resume();
    // The first schedule is an hour away, so a fire within the wait can come only from this one.
    timer.source->setTimer(Deadline::now(), kForever);
    ASSERT_TRUE(timer.fires.WaitForAtLeast(1));
    Settle();
    EXPECT_EQ(timer.fires.Count(), 1);
}

TEST(TimerSourceTest, CancelFromItsOwnHandlerStopsIt) {
    auto source = TimerSource::create(makeConcurrentQueue());
    EventCounter fires;
    EventCounter cancels;
    // A raw pointer, because a shared one held by the source's own handler would be a cycle that
    // keeps the source alive.
    source->setEventHandler([&, raw = source.get()] {
        fires.Bump();
        raw->cancel();
    });
    source->setCancelHandler([&] { cancels.Bump(); });
    source->setTimer(Deadline::now(), 1ms);
    source->resume();
    ASSERT_TRUE(cancels.WaitForAtLeast(1));
    Settle();
    // At a 1 ms interval, a timer still running would have fired again while the test settled.
    EXPECT_EQ(fires.Count(), 1);
}

}  // namespace
}  // namespace platform::dispatch
