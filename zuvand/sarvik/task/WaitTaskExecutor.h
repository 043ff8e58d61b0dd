#pragma once
// The wait half of a task executor: contexts that run a callback once per start when a
// caller-made dispatch source (a socket's read or write source) fires. Components use it
// through WaitTask (WaitTask.h), never directly.

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace sarvik::task {

class WaitTaskExecutor;

// What a WaitTask handle refers to: owned by its executor, reached through this pointer.
struct WaitTaskContext {
    WaitTaskExecutor* executor = nullptr;
};

class WaitTaskExecutor {
public:
    virtual ~WaitTaskExecutor() = default;

    // Takes over the source, which the caller made (suspended) on GetWaitTaskDispatchQueue().
    // Null when there is no source. The task starts stopped.
    virtual std::shared_ptr<WaitTaskContext> CreateWaitTaskContext(std::shared_ptr<platform::dispatch::Source> source,
                                                                   std::function<void()> callback) = 0;
    // Delivers at most one callback, then the task is stopped until the next start.
    virtual void StartWaitTask(WaitTaskContext* context) = 0;
    virtual void StopWaitTask(WaitTaskContext* context) = 0;
    // Returns when the callback is not running. Not from the task's own callback.
    virtual void SyncWaitTask(WaitTaskContext* context) = 0;
    // Closes the task (the source is cancelled): as SyncCloseTimerTask.
    virtual void SyncCloseWaitTask(WaitTaskContext* context) = 0;
    // The queue every wait source must be made on.
    virtual const std::shared_ptr<platform::dispatch::Queue>& GetWaitTaskDispatchQueue() = 0;
};

}  // namespace sarvik::task
