/*
 * Owns at most one clock timer: start cancels the current one before it has the clock make and
 * schedule the next, and stop, which the destructor also calls, cancels and drops it.
 */
#include "MacOSNative/macOS/Common/ListeningTimer.h"

namespace macosnative {

ListeningTimer::ListeningTimer(std::shared_ptr<platform::clock::Clock> clock) : m_clock(std::move(clock)) {}

ListeningTimer::~ListeningTimer() {
    stop();
}

void ListeningTimer::start(std::shared_ptr<platform::dispatch::Queue> queue, TimerSchedule schedule,
                           std::function<void()> handler) {
    stop();
    m_timer = m_clock->makeTimer(std::move(queue), std::move(handler));
    m_timer->schedule(schedule.first, schedule.every);
}

void ListeningTimer::stop() {
    // Makes stop harmless before the first start and when repeated, which start and the destructor
    // rely on.
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
}

}  // namespace macosnative
