#include "platform/dispatch/Group.h"

#include "platform/base/Fatal.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace platform::dispatch {

void Group::enter() {
    std::lock_guard guard(mutex_);
    ++count_;
}

void Group::leave() {
    std::lock_guard guard(mutex_);
    if (count_ == 0)
        base::fatalMisuse("dispatch", "group left more often than entered");
    // Notified under the lock: a waiter that sees zero may destroy the group at once.
    if (--count_ == 0)
        zero_.notify_all();
}

// A worker that is about to wait hands on what it kept or took first: that may be what it
// waits for.
void Group::wait() {
    {
        std::lock_guard guard(mutex_);
        if (count_ == 0)
            return;
    }
    WorkerPool::Blocking blocking;
    std::unique_lock guard(mutex_);
    zero_.wait(guard, [&] { return count_ == 0; });
}

bool Group::waitFor(std::chrono::nanoseconds timeout) {
    {
        std::lock_guard guard(mutex_);
        if (count_ == 0)
            return true;
    }
    WorkerPool::Blocking blocking;
    std::unique_lock guard(mutex_);
    return zero_.wait_for(guard, timeout, [&] { return count_ == 0; });
}

}  // namespace platform::dispatch
