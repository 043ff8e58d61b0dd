#pragma once
// When a timer fires first: a point on the monotonic clock (relative times, unaffected by
// changes of the system time), a point on the real-time clock (wall-clock times, which follow
// changes of the system time), or never.
//
//   timer->setTimer(Deadline::fromNow(5ms), 1s);                        // every second
//   timer->setTimer(Deadline::atWallTime(std::chrono::system_clock::now() + 1h), kForever);

#include <chrono>
#include <cstdint>
#include <ctime>

namespace platform::dispatch {

// An interval that never comes: a timer with it fires once.
inline constexpr std::chrono::nanoseconds kForever = std::chrono::nanoseconds::max();

class Deadline {
public:
    enum class Clock { Monotonic, Wall };

    static Deadline now() { return fromNow(std::chrono::nanoseconds::zero()); }
    static Deadline fromNow(std::chrono::nanoseconds delay);
    static Deadline atWallTime(const timespec& wallTime);
    static Deadline atWallTime(std::chrono::system_clock::time_point wallTime);
    static constexpr Deadline never() { return Deadline(Clock::Monotonic, INT64_MAX); }

    Clock clock() const { return clock_; }
    // Nanoseconds since the clock's origin.
    std::int64_t nanoseconds() const { return nanoseconds_; }
    bool isNever() const { return nanoseconds_ == INT64_MAX; }

    // Current reading of a clock, in nanoseconds since its origin.
    static std::int64_t clockNow(Clock clock);

private:
    constexpr Deadline(Clock clock, std::int64_t nanoseconds) : clock_(clock), nanoseconds_(nanoseconds) {}

    Clock clock_;
    std::int64_t nanoseconds_;
};

// a + b without overflow: sums past the largest value stay at it (never).
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

}  // namespace platform::dispatch
