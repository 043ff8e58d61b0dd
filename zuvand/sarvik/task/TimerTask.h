#pragma once
// Move-only handle of a one-shot or repeating timer on a task executor.
//
//   m_cleanup = CreateTimerTask(executor, [weak = weak_from_this()] {
//       if (auto self = weak.lock()) self->Cleanup();
//   });
//   m_cleanup.Start(std::chrono::hours(1), std::chrono::hours(1));
//   ...
//   m_cleanup.Reset();  // the callback is not running and will not run again
//
// The handle refers to its executor's context weakly: every operation does nothing once the
// task was closed or its executor destroyed. Closing (Reset, move assignment, destruction)
// waits for a running callback, except when made from that callback or from another item of
// its serial queue (where none can be running). One owner at a time;
// operations may come from any thread. Sync() must not be called from the timer's callback.

#include <chrono>
#include <functional>
#include <memory>

#include "sarvik/task/TimerTaskExecutor.h"

namespace sarvik::task {

class TimerTask {
public:
    TimerTask() noexcept = default;
    explicit TimerTask(std::weak_ptr<TimerTaskContext> context) noexcept : m_context(std::move(context)) {}
    TimerTask(TimerTask&& other) noexcept = default;
    TimerTask& operator=(TimerTask&& other) noexcept;
    TimerTask(const TimerTask&) = delete;
    TimerTask& operator=(const TimerTask&) = delete;
    ~TimerTask() { Reset(); }

    // Fires after delay, then every interval; an interval of 0 fires once.
    void Start(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval);
    // Fires once at a wall-clock time.
    void StartAbsolute(TimerTaskExecutor::WallTime time);
    void Stop();
    void Sync();
    void Reset();

private:
    std::weak_ptr<TimerTaskContext> m_context;
};

// A stopped timer running callback on the executor's queue.
TimerTask CreateTimerTask(const std::shared_ptr<TimerTaskExecutor>& executor, std::function<void()> callback);

}  // namespace sarvik::task
