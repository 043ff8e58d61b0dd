#pragma once
// A clock that moves only when its owner advances it, for tests of code that weighs readings by
// time or runs on timers: no test sleeps to see a weight or a due time.
//
//   auto clock = std::make_shared<ManualClock>();
//   Source source(clock, ...);             // the code under test schedules a 60 s timer
//   clock->advance(60s);                   // the timer's handler is queued on its queue now
//   EXPECT_TRUE(Eventually([&] { return seen() == 1; }));
//
// advance() walks through every due time in order, setting the clock to each one before it
// queues that run (so a handler that reads now() sees the time it was due, when it runs before
// the next advance). Each due time queues one run; nothing is coalesced. Both clocks (wall and
// monotonic) move together. Made with std::make_shared (its timers hold it weakly). Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock/Clock.h"

namespace platform::clock {

class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
public:
    // 2023-11-14 22:13:20 UTC by default: far from the epoch, so time differences never wrap.
    explicit ManualClock(std::chrono::system_clock::time_point start =
                             std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));

    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point uptime() const override;
    std::unique_ptr<Timer> makeTimer(std::shared_ptr<dispatch::Queue> queue, std::function<void()> handler) override;

    void advance(std::chrono::nanoseconds step);
    // Sets the wall clock forward (or back, with a negative step) as an NTP step or a restored
    // machine does: uptime and the timers do not move.
    void stepWallClock(std::chrono::nanoseconds step);
    // Timers that have a run still to come.
    std::size_t scheduledTimers() const;

    // For the clock's timers.
    struct TimerState;
    void schedule(const std::shared_ptr<TimerState>& timer, std::chrono::nanoseconds delay,
                  std::chrono::nanoseconds interval);
    void unschedule(TimerState& timer);

private:
    void queueRunsDueLocked();

    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_wallStart;
    std::chrono::nanoseconds m_elapsed{0};
    std::uint64_t m_nextOrder = 0;
    // Due time (elapsed), then scheduling order, to the timer.
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::weak_ptr<TimerState>> m_due;
};

}  // namespace platform::clock
