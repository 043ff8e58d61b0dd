/*
 * Keeps at most one entry in the reactor's timer heap and turns its expiry into a count of fires.
 * setTimer replaces the entry; fire signals the source and, when repeating, adds the next one.
 * scheduled_ holds the live entry's key, so a call with an outdated key does nothing.
 */
#include "platform/dispatch/TimerSource.h"

#include "platform/dispatch/internal/Reactor.h"

namespace platform::dispatch {

std::shared_ptr<TimerSource> TimerSource::create(std::shared_ptr<Queue> queue) {
    if (!queue)
        return nullptr;
    return std::make_shared<TimerSource>(Key{}, std::move(queue));
}

TimerSource::TimerSource(Key, std::shared_ptr<Queue> queue) : Source(std::move(queue)) {}

TimerSource::~TimerSource() {
    thread::MutexLock guard(lock());
    unscheduleLocked();
}

void TimerSource::setTimer(Deadline start, std::chrono::nanoseconds interval, std::chrono::nanoseconds) {
    thread::MutexLock guard(lock());
    if (isCancelled())
        return;
    // Runs before clock_ changes, since the removal picks the heap by clock_.
    unscheduleLocked();
    dropPendingLocked();
    clock_ = start.clock();
    // Anything not positive becomes one-shot, so fire cannot divide by zero.
    interval_ = interval == kForever || interval.count() <= 0 ? kOneShot : interval.count();
    if (!start.isNever())
        scheduleLocked(start.nanoseconds());
}

void TimerSource::fire(const TimerHeap::Key& key) {
    thread::MutexLock guard(lock());
    if (!scheduled_ || *scheduled_ != key)
        return;  // replaced or cancelled meanwhile
    scheduled_.reset();
    std::uintptr_t fires = 1;
    if (interval_ != kOneShot) {
        std::int64_t deadline = key.first;
        std::int64_t late = Deadline::clockNow(clock_) - deadline;
        // Deadline 100, interval 10, clock at 135: missed is 3, so four fires are signalled and
        // 140 comes next, keeping the original rhythm.
        std::int64_t missed = late > 0 ? late / interval_ : 0;
        fires += static_cast<std::uintptr_t>(missed);
        scheduleLocked(saturatingAdd(deadline, (missed + 1) * interval_));
    }
    signalLocked(fires, Merge::Add);
}

void TimerSource::unscheduleLocked() {
    if (!scheduled_)
        return;
    Reactor::shared().timers(clock_).remove(*scheduled_);
    scheduled_.reset();
}

void TimerSource::scheduleLocked(std::int64_t deadline) {
    scheduled_ =
        Reactor::shared().timers(clock_).add(deadline, std::static_pointer_cast<TimerSource>(shared_from_this()));
}

}  // namespace platform::dispatch
