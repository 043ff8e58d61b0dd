#pragma once
// A source that fires at a deadline, once or repeatedly.
//
// setTimer replaces the schedule and drops fires not yet delivered. An interval of kForever
// fires once; a start in the past fires at once; a start of Deadline::never() does not fire.
// Fires coalesce while the source is suspended or busy: data() is the number of fires the
// invocation stands for. Timers have no leeway: a fire is delivered as soon as it is due.
//
//   auto timer = TimerSource::create(queue);
//   timer->setEventHandler([] { tick(); });
//   timer->setTimer(Deadline::fromNow(100ms), 1s);
//   timer->resume();
//
// Rules shared by all sources: Source.h.

#include <chrono>
#include <optional>

#include "platform/dispatch/Deadline.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/internal/TimerHeap.h"

namespace platform::dispatch {

class TimerSource final : public Source {
    struct Key {};

public:
    static std::shared_ptr<TimerSource> create(std::shared_ptr<Queue> queue);

    TimerSource(Key, std::shared_ptr<Queue> queue);
    ~TimerSource() override;

    // leeway is accepted for the callers' sake and ignored: timers never fire late on purpose.
    void setTimer(Deadline start, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway = std::chrono::nanoseconds::zero());

    // Timer heap: the entry under this key came due.
    void fire(const TimerHeap::Key& key);

private:
    void unscheduleLocked() REQUIRES(lock());
    void scheduleLocked(std::int64_t deadline) REQUIRES(lock());
    void unwatch() override REQUIRES(lock()) { unscheduleLocked(); }

    Deadline::Clock clock_ GUARDED_BY(lock()) = Deadline::Clock::Monotonic;
    static constexpr std::int64_t kOneShot = 0;
    std::int64_t interval_ GUARDED_BY(lock()) = kOneShot;
    std::optional<TimerHeap::Key> scheduled_ GUARDED_BY(lock());
};

}  // namespace platform::dispatch
