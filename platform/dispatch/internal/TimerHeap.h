#pragma once
// The timers of one clock, ordered by deadline, behind one timerfd armed for the earliest.
//
// The reactor polls the timerfd; when it fires, every entry that came due is taken out and its
// source told, without this table's lock. A wall-clock heap is woken when the system time is
// set, so a changed clock is noticed at once.
//
// Thread safety: add and remove may be called from any thread (timer sources call them under
// their own lock; this table never calls a source under its lock).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/Deadline.h"

namespace platform::dispatch {

class TimerSource;

class TimerHeap {
public:
    using Key = std::pair<std::int64_t, std::uint64_t>;  // deadline, then order of insertion

    explicit TimerHeap(Deadline::Clock clock);
    TimerHeap(const TimerHeap&) = delete;
    TimerHeap& operator=(const TimerHeap&) = delete;
    ~TimerHeap();

    int descriptor() const { return timerfd_; }

    Key add(std::int64_t deadline, std::weak_ptr<TimerSource> source);
    void remove(const Key& key);

    // Reactor thread: the timerfd is readable.
    void fireDue();

private:
    void rearmLocked();

    const Deadline::Clock clock_;
    const int timerfd_;
    std::mutex mutex_;
    std::map<Key, std::weak_ptr<TimerSource>> entries_;
    std::uint64_t nextOrder_ = 0;
    std::int64_t armedFor_ = -1;
};

}  // namespace platform::dispatch
