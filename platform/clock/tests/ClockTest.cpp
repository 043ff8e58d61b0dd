/*
 * Checks the manual clock's ordering, cancelling, zero delays and wall-clock steps, then the
 * system clock's timers against real time. The manual tests schedule timers on a serial queue,
 * advance the clock and look at what the handlers recorded. Since handlers run asynchronously, a
 * test waits with Eventually for runs it expects, and uses Drain before claiming that none
 * happened. Handlers capture the test's locals by reference, so these must outlive the runs.
 */
#include "platform/clock/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "testing/Eventually.h"
#include "testing/Settle.h"

namespace platform::clock {
namespace {

using namespace std::chrono_literals;

// Returns once everything queued on the serial queue before the call has run.
void Drain(const std::shared_ptr<dispatch::Queue>& queue) {
    std::atomic<bool> reached{false};
    // A serial queue runs its tasks in order, so once this marker has run, so has everything
    // queued earlier.
    queue->async([&] { reached = true; });
    ASSERT_TRUE(zv::testing::Eventually([&] { return reached.load(); }));
}

// What the timers' handlers saw, in the order they ran.
class Runs {
public:
    void add(int tag, std::chrono::system_clock::time_point at) {
        std::lock_guard lock(m_mutex);
        m_runs.emplace_back(tag, at);
    }
    std::size_t size() {
        std::lock_guard lock(m_mutex);
        return m_runs.size();
    }
    // Returns a copy, so the test can index the result without holding the lock while handlers may
    // still add to it.
    std::vector<std::pair<int, std::chrono::system_clock::time_point>> get() {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::chrono::system_clock::time_point>> m_runs;
};

TEST(ManualClock, AdvanceQueuesEveryDueRunInOrderAtItsTime) {
    auto clock = std::make_shared<ManualClock>();
    const auto start = clock->now();
    auto queue = dispatch::makeSerialQueue("clock test");
    Runs runs;
    auto every10 = clock->makeTimer(queue, [&] { runs.add(10, clock->now()); });
    auto once25 = clock->makeTimer(queue, [&] { runs.add(25, clock->now()); });
    every10->schedule(10s, 10s);
    once25->schedule(25s, kOnce);
    // One second short of the first due time. The Drain that follows makes the count of zero mean
    // that no run was queued, not that one is merely late.
    clock->advance(9s);
    Drain(queue);
    EXPECT_EQ(runs.size(), 0u);
    // Takes the clock from 9 s to 30 s, past due times 10, 20, 25 and 30 s, which gives the tags
    // 10, 10, 25, 10 checked below.
    clock->advance(21s);
    ASSERT_TRUE(zv::testing::Eventually([&] { return runs.size() == 4; }));
    const auto seen = runs.get();
    EXPECT_EQ(seen[0].first, 10);
    EXPECT_EQ(seen[1].first, 10);
    EXPECT_EQ(seen[2].first, 25);
    EXPECT_EQ(seen[3].first, 10);
    EXPECT_EQ(clock->now() - start, 30s);
    // The one-shot timer has left the map; the repeating one remains, next due at 40 s.
    EXPECT_EQ(clock->scheduledTimers(), 1u);
}

TEST(ManualClock, AHandlerReadsTheTimeItWasDueWhenItRunsBeforeTheNextAdvance) {
    auto clock = std::make_shared<ManualClock>();
    const auto start = clock->now();
    auto queue = dispatch::makeSerialQueue("clock test");
    Runs runs;
    auto timer = clock->makeTimer(queue, [&] { runs.add(1, clock->now()); });
    timer->schedule(5s, kOnce);
    clock->advance(5s);
    ASSERT_TRUE(zv::testing::Eventually([&] { return runs.size() == 1; }));
    EXPECT_EQ(runs.get()[0].second - start, 5s);
    // Uptime starts at zero on a new manual clock, so it equals the total advanced.
    EXPECT_EQ(clock->uptime().time_since_epoch(), 5s);
}

TEST(ManualClock, CancelDestructionAndRescheduleDropRunsNotStarted) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = dispatch::makeSerialQueue("clock test");
    std::atomic<int> runs{0};
    auto cancelled = clock->makeTimer(queue, [&] { ++runs; });
    cancelled->schedule(1s, 1s);
    cancelled->cancel();
    {
        // The inner scope destroys this timer while its run is still to come, which must act like
        // a cancel.
        auto destroyed = clock->makeTimer(queue, [&] { ++runs; });
        destroyed->schedule(1s, kOnce);
    }
    // Adds 100 rather than 1, so the final count shows which timer ran as well as how many times.
    auto moved = clock->makeTimer(queue, [&] { runs += 100; });
    moved->schedule(1s, kOnce);
    // Replaces the 1 s due time instead of adding a second one.
    moved->schedule(3s, kOnce);
    // Passes the 1 s due times of all three timers but not the new one at 3 s, so any run seen
    // here should have been dropped.
    clock->advance(2s);
    Drain(queue);
    EXPECT_EQ(runs.load(), 0);
    clock->advance(1s);
    ASSERT_TRUE(zv::testing::Eventually([&] { return runs.load() == 100; }));
    EXPECT_EQ(clock->scheduledTimers(), 0u);
}

TEST(ManualClock, AZeroDelayRunsAtOnce) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = dispatch::makeSerialQueue("clock test");
    std::atomic<int> runs{0};
    auto timer = clock->makeTimer(queue, [&] { ++runs; });
    // No advance follows: scheduling alone must queue the run.
    timer->schedule(0s, kOnce);
    ASSERT_TRUE(zv::testing::Eventually([&] { return runs.load() == 1; }));
}

TEST(ManualClock, AStepOfTheWallClockMovesNeitherUptimeNorTheTimers) {
    auto clock = std::make_shared<ManualClock>();
    const auto wall = clock->now();
    auto queue = dispatch::makeSerialQueue("clock test");
    std::atomic<int> runs{0};
    auto timer = clock->makeTimer(queue, [&] { ++runs; });
    timer->schedule(10s, kOnce);
    // Setting the wall clock back an hour must not put off the timer, which is still due after 10
    // s of elapsed time.
    clock->stepWallClock(-1h);
    EXPECT_EQ(clock->now(), wall - 1h);
    EXPECT_EQ(clock->uptime().time_since_epoch(), 0s);
    clock->advance(10s);
    ASSERT_TRUE(zv::testing::Eventually([&] { return runs.load() == 1; }));
    EXPECT_EQ(clock->now(), wall - 1h + 10s);
    EXPECT_EQ(clock->uptime().time_since_epoch(), 10s);
}

TEST(SystemClock, TimersRunOnTheirQueueAndStopWhenCancelled) {
    const auto& clock = systemClock();
    auto queue = dispatch::makeSerialQueue("system clock test");
    std::atomic<int> runs{0};
    auto timer = clock->makeTimer(queue, [&] { ++runs; });
    timer->schedule(1ms, 1ms);
    // Three runs show that the interval repeats; one could come from the first delay alone.
    ASSERT_TRUE(zv::testing::Eventually([&] { return runs.load() >= 3; }));
    timer->cancel();
    // A run already under way at the cancel may still raise the count, so the count is taken after
    // this wait and compared after a second one.
    zv::testing::Settle();
    const int stopped = runs.load();
    zv::testing::Settle();
    EXPECT_EQ(runs.load(), stopped);
    const auto before = std::chrono::system_clock::now();
    EXPECT_LE(before, clock->now());
}

}  // namespace
}  // namespace platform::clock
