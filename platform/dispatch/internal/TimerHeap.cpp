/*
 * Keeps timers in a map sorted by deadline and programs one timerfd for the first of them. add()
 * and remove() re-arm it only when the front entry changes, while fireDue() takes out what came
 * due, re-arms for the rest and then calls the sources.
 */
#include "platform/dispatch/internal/TimerHeap.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <vector>

#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/internal/StartFailure.h"

namespace platform::dispatch {

TimerHeap::TimerHeap(Deadline::Clock clock)
    : clock_(clock),
      timerfd_(timerfd_create(clock == Deadline::Clock::Monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME,
                              TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (timerfd_ < 0)
        throwStartFailure("cannot create a timerfd");
}

TimerHeap::~TimerHeap() {
    close(timerfd_);
}

TimerHeap::Key TimerHeap::add(std::int64_t deadline, std::weak_ptr<TimerSource> source) {
    std::lock_guard guard(mutex_);
    // The counter keeps keys unique, so timers with equal deadlines coexist and fire in insertion
    // order.
    Key key{deadline, nextOrder_++};
    entries_.emplace(key, std::move(source));
    if (entries_.begin()->first == key)
        rearmLocked();
    return key;
}

void TimerHeap::remove(const Key& key) {
    std::lock_guard guard(mutex_);
    bool wasFirst = !entries_.empty() && entries_.begin()->first == key;
    entries_.erase(key);
    if (wasFirst)
        rearmLocked();
}

void TimerHeap::rearmLocked() {
    // A zero time disarms a timerfd, so only an empty heap may give 0; a deadline of 0 or less is
    // raised to 1 ns, which is long past and fires at once.
    std::int64_t next = entries_.empty() ? 0 : std::max<std::int64_t>(entries_.begin()->first.first, 1);
    if (next == armedFor_)
        return;
    armedFor_ = next;
    itimerspec spec{};
    spec.it_value.tv_sec = next / 1'000'000'000;
    spec.it_value.tv_nsec = next % 1'000'000'000;
    int flags = TFD_TIMER_ABSTIME | (clock_ == Deadline::Clock::Wall ? TFD_TIMER_CANCEL_ON_SET : 0);
    timerfd_settime(timerfd_, flags, &spec, nullptr);
}

void TimerHeap::fireDue() {
    std::uint64_t expirations = 0;
    (void)!read(timerfd_, &expirations, sizeof expirations);  // ECANCELED: the clock was set
    std::vector<std::pair<Key, std::shared_ptr<TimerSource>>> due;
    {
        std::lock_guard guard(mutex_);
        std::int64_t now = Deadline::clockNow(clock_);
        while (!entries_.empty() && entries_.begin()->first.first <= now) {
            auto entry = entries_.extract(entries_.begin());
            if (auto source = entry.mapped().lock())
                due.emplace_back(entry.key(), std::move(source));
        }
        armedFor_ = -1;  // the timerfd fired or was cancelled: arm it afresh
        rearmLocked();
    }
    // The shared pointers in due keep each source alive here, and with the mutex released fire()
    // can call add() or remove().
    for (auto& [key, source] : due)
        source->fire(key);
}

}  // namespace platform::dispatch
