#pragma once
// The timer half of a task executor: timer contexts that run a callback once after a delay,
// repeatedly at an interval, or once at a wall-clock time. Components use it through
// TimerTask (TimerTask.h), never directly.

#include <chrono>
#include <functional>
#include <memory>

namespace sarvik::task {

class TimerTaskExecutor;

// What a TimerTask handle refers to: owned by its executor, reached through this pointer.
struct TimerTaskContext {
    TimerTaskExecutor* executor = nullptr;
};

class TimerTaskExecutor {
public:
    using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    virtual ~TimerTaskExecutor() = default;

    // A new, stopped timer.
    virtual std::shared_ptr<TimerTaskContext> CreateTimerTaskContext(std::function<void()> callback) = 0;
    // Fires after delay, then every interval (0: once). Starting a running timer re-arms it.
    virtual void StartTimerTask(TimerTaskContext* context, std::chrono::nanoseconds delay,
                                std::chrono::nanoseconds interval) = 0;
    // Fires once at a wall-clock time.
    virtual void StartTimerTaskAbsolute(TimerTaskContext* context, WallTime time) = 0;
    virtual void StopTimerTask(TimerTaskContext* context) = 0;
    // Returns when the callback is not running. Not from the timer's own callback.
    virtual void SyncTimerTask(TimerTaskContext* context) = 0;
    // Closes the timer: no callback starts any more, a running one has returned (unless this is
    // called from it, which does not wait).
    virtual void SyncCloseTimerTask(TimerTaskContext* context) = 0;
};

}  // namespace sarvik::task
