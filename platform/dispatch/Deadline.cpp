/*
 * Turns delays and wall-clock times into nanoseconds on the matching clock, with INT64_MAX
 * standing for never.
 */
#include "platform/dispatch/Deadline.h"

#include <limits>

namespace platform::dispatch {

namespace {

std::int64_t toNanoseconds(const timespec& time) {
    return saturatingAdd(static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000, time.tv_nsec);
}

}  // namespace

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Overflow needs two operands of the same sign, so b alone tells the direction. Five below the
    // maximum plus 10 gives the maximum; a sum below the smallest value gives 0, the clock's
    // origin.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return sum;
}

std::int64_t Deadline::clockNow(Clock clock) {
    timespec time{};
    clock_gettime(clock == Clock::Monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &time);
    return toNanoseconds(time);
}

Deadline Deadline::fromNow(std::chrono::nanoseconds delay) {
    // Other delays too long for the clock saturate to the same value and so also mean never.
    if (delay == kForever)
        return never();
    return Deadline(Clock::Monotonic, saturatingAdd(clockNow(Clock::Monotonic), delay.count()));
}

Deadline Deadline::atWallTime(const timespec& wallTime) {
    return Deadline(Clock::Wall, toNanoseconds(wallTime));
}

Deadline Deadline::atWallTime(std::chrono::system_clock::time_point wallTime) {
    return Deadline(Clock::Wall,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(wallTime.time_since_epoch()).count());
}

}  // namespace platform::dispatch
