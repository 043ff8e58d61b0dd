// The manual clock keeps its timers in one ordered map of due times; advancing pops them in order
// and queues each run on its timer's queue, guarded by the timer's generation so a run queued
// before a cancel or a new schedule does nothing.
#include "platform/clock/ManualClock.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform::clock {

// The timer handle and its queued runs own this state together, while the clock's map holds it
// weakly.
struct ManualClock::TimerState {
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<const std::function<void()>> handler;
    // Guarded by the clock's mutex.
    std::chrono::nanoseconds interval{0};
    // The key of this timer's entry in m_due, or empty when no run is to come. Key and map entry
    // change together under the lock, because this key is how schedule and unschedule find the
    // entry to erase.
    std::optional<std::pair<std::chrono::nanoseconds, std::uint64_t>> dueKey;
    // Changes at each schedule and cancel; a queued run checks it before running.
    std::atomic<std::uint64_t> generation{0};
};

namespace {

// The owner's handle. It holds the clock weakly, so once the clock is gone schedule and cancel do
// nothing.
class ManualTimer final : public Timer {
public:
    ManualTimer(std::weak_ptr<ManualClock> clock, std::shared_ptr<ManualClock::TimerState> state)
        : m_clock(std::move(clock)), m_state(std::move(state)) {}
    // Cancelling also changes the generation, so a run that is queued but not started finds a
    // mismatch, even though it keeps the state alive.
    ~ManualTimer() override { cancel(); }

    void schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval) override {
        if (auto clock = m_clock.lock()) {
            clock->schedule(m_state, delay, interval);
        }
    }
    void cancel() override {
        if (auto clock = m_clock.lock()) {
            clock->unschedule(*m_state);
        }
    }

private:
    std::weak_ptr<ManualClock> m_clock;
    std::shared_ptr<ManualClock::TimerState> m_state;
};

}  // namespace

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : m_wallStart(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    // Wall time is a movable start plus the shared elapsed time, which is why stepWallClock can
    // shift it without touching uptime or due times.
    return m_wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(m_elapsed);
}

std::chrono::steady_clock::time_point ManualClock::uptime() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_elapsed));
}

std::unique_ptr<Timer> ManualClock::makeTimer(std::shared_ptr<dispatch::Queue> queue, std::function<void()> handler) {
    auto state = std::make_shared<TimerState>();
    state->queue = std::move(queue);
    state->handler = std::make_shared<const std::function<void()>>(std::move(handler));
    return std::make_unique<ManualTimer>(weak_from_this(), std::move(state));
}

void ManualClock::schedule(const std::shared_ptr<TimerState>& timer, std::chrono::nanoseconds delay,
                           std::chrono::nanoseconds interval) {
    std::lock_guard lock(m_mutex);
    if (timer->dueKey) {
        m_due.erase(*timer->dueKey);
        timer->dueKey.reset();
    }
    timer->generation.fetch_add(1);
    // An interval of zero or less must not repeat: its next run would be due at the same time
    // again, and queueRunsDueLocked would never finish.
    timer->interval = interval <= std::chrono::nanoseconds::zero() ? kOnce : interval;
    const auto due = m_elapsed + std::max(delay, std::chrono::nanoseconds::zero());
    // The order number keeps keys unique, so two timers due at the same time both fit in the map
    // and are queued in the order they were scheduled.
    timer->dueKey = std::make_pair(due, m_nextOrder++);
    m_due.emplace(*timer->dueKey, timer);
    // A delay of zero or less is already due, so its run is queued here without waiting for an
    // advance.
    queueRunsDueLocked();
}

void ManualClock::unschedule(TimerState& timer) {
    std::lock_guard lock(m_mutex);
    if (timer.dueKey) {
        m_due.erase(*timer.dueKey);
        timer.dueKey.reset();
    }
    timer.generation.fetch_add(1);
}

void ManualClock::stepWallClock(std::chrono::nanoseconds step) {
    std::lock_guard lock(m_mutex);
    m_wallStart += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(m_mutex);
    const auto target = m_elapsed + std::max(step, std::chrono::nanoseconds::zero());
    // Going from 9 s by 21 s with timers due at 10 s (every 10 s) and 25 s stops at 10, 20, 25 and
    // 30 s. Repeats added during the walk are met by the same loop.
    while (!m_due.empty() && m_due.begin()->first.first <= target) {
        m_elapsed = m_due.begin()->first.first;
        queueRunsDueLocked();
    }
    // Covers the stretch after the last due time, or the whole step when nothing was due.
    m_elapsed = target;
}

std::size_t ManualClock::scheduledTimers() const {
    std::lock_guard lock(m_mutex);
    return m_due.size();
}

void ManualClock::queueRunsDueLocked() {
    while (!m_due.empty() && m_due.begin()->first.first <= m_elapsed) {
        // The extracted node has left the map but still holds its key, which the next due time is
        // computed from below.
        const auto node = m_due.extract(m_due.begin());
        auto timer = node.mapped().lock();
        if (!timer) {
            continue;
        }
        timer->dueKey.reset();
        const std::uint64_t generation = timer->generation.load();
        // The run carries its own references to state and handler, so both outlive the timer
        // handle, and the generation that was current when it was queued.
        timer->queue->async([timer, generation, handler = timer->handler] {
            if (timer->generation.load() == generation) {
                (*handler)();
            }
        });
        if (timer->interval != kOnce) {
            // The next run counts from the due time just served, so repeats do not drift. It takes
            // a new order number and so follows timers already waiting for that same time.
            timer->dueKey = std::make_pair(node.key().first + timer->interval, m_nextOrder++);
            m_due.emplace(*timer->dueKey, timer);
        }
    }
}

}  // namespace platform::clock
