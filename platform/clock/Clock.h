#pragma once
// Where code that depends on time reads the time and sets its timers, so a test can drive both:
// the system clock answers with the machine's clocks and dispatch timers; a ManualClock
// (ManualClock.h) moves only when the test advances it.
//
//   std::shared_ptr<Clock> clock = systemClock();        // or a ManualClock in a test
//   auto tick = clock->makeTimer(queue, [weak] { if (auto self = weak.lock()) self->tick(); });
//   tick->schedule(60s, 60s);                            // first after 60 s, then every 60 s
//   auto stamp = clock->now();
//
// Timers have no leeway: a run is due at its time exactly. Handlers run on the queue given; after
// cancel() (or the Timer's destruction) no new run starts. Clocks are shared by any number of
// threads; one Timer is used by one owner at a time (schedule and cancel may race with its runs).

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/Deadline.h"
#include "platform/dispatch/Queue.h"

namespace platform::clock {

// An interval that never comes: a timer scheduled with it runs once.
inline constexpr std::chrono::nanoseconds kOnce = dispatch::kForever;

class Timer {
public:
    virtual ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Replaces the schedule (runs not yet started are dropped): first run `delay` from now (at
    // once when it is zero or less), then every `interval`, or only once with kOnce.
    virtual void schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval) = 0;
    virtual void cancel() = 0;

protected:
    Timer() = default;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time (follows changes of the system time).
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Monotonic time, for intervals.
    virtual std::chrono::steady_clock::time_point uptime() const = 0;

    // A timer whose handler runs on `queue`; it runs only once scheduled.
    virtual std::unique_ptr<Timer> makeTimer(std::shared_ptr<dispatch::Queue> queue, std::function<void()> handler) = 0;
};

// The machine's clocks and dispatch timers; lives until the process ends.
const std::shared_ptr<Clock>& systemClock();

}  // namespace platform::clock
