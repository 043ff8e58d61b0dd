#pragma once
// The repeating timer of a periodic source: it first runs `first` after the start, then every
// `every`, on the queue given. A new start cancels the timer it replaces, and the owner's
// destruction cancels the last one, so two tick streams never run against one source's state.
// Every source turns its interval in seconds into a period by TimerSchedule::period, the one
// rule of the module (1 s at least, about 146 years at most).
//
//   m_timer.start(m_execQueue, TimerSchedule::everySeconds(60), [weak] { if (auto s = weak.lock()) s->tick(); });
//   ...
//   m_timer.stop();
//
// Threading: start and stop run on the owning source's queue (or while nothing else can reach
// the source, as in its destructor); the handler may run on any queue. Moves nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

struct TimerSchedule {
    // The one rule for a source's interval in seconds: at least a second (an interval of 0 or
    // below would spin or never repeat), at most a period the clock can still add to the time
    // (one past about 292 years overflows the nanoseconds and would tick at once).
    static constexpr std::chrono::seconds kShortestPeriod{1};
    static constexpr std::chrono::seconds kLongestPeriod =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max() / 2);

    std::chrono::nanoseconds first{0};
    std::chrono::nanoseconds every{0};

    static constexpr std::chrono::seconds period(std::int64_t seconds) {
        return std::chrono::seconds(seconds < kShortestPeriod.count()  ? kShortestPeriod.count()
                                    : seconds > kLongestPeriod.count() ? kLongestPeriod.count()
                                                                       : seconds);
    }
    // The same rule for seconds with a fraction (a host's double): the shortest period up to it
    // (NaN too, which has no place in the order), the longest past it, else to the nanosecond.
    static constexpr std::chrono::nanoseconds periodOf(double seconds) {
        if (!(seconds > static_cast<double>(kShortestPeriod.count()))) {
            return kShortestPeriod;
        }
        if (seconds >= static_cast<double>(kLongestPeriod.count())) {
            return kLongestPeriod;
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    }
    // First one period after the start, then every period.
    static TimerSchedule periodic(std::chrono::nanoseconds period) { return {period, period}; }
    static TimerSchedule everySeconds(std::int64_t seconds) { return periodic(period(seconds)); }
};

class ListeningTimer {
public:
    explicit ListeningTimer(std::shared_ptr<platform::clock::Clock> clock);
    ~ListeningTimer();
    ListeningTimer(const ListeningTimer&) = delete;
    ListeningTimer& operator=(const ListeningTimer&) = delete;

    void start(std::shared_ptr<platform::dispatch::Queue> queue, TimerSchedule schedule, std::function<void()> handler);
    void stop();

private:
    const std::shared_ptr<platform::clock::Clock> m_clock;
    std::unique_ptr<platform::clock::Timer> m_timer;
};

}  // namespace macosnative
