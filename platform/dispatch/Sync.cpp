/*
 * Posts the work to the queue and sleeps on a condition variable in the caller's own frame until
 * the item sets done.
 */
#include "platform/dispatch/Sync.h"

#include <condition_variable>
#include <mutex>

namespace platform::dispatch {

std::error_code syncOn(Queue& queue, const std::function<void()>& work) {
    if (CurrentQueue::isRunningOn(queue)) {
        return std::make_error_code(std::errc::resource_deadlock_would_occur);
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    queue.async([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        // Notified under the lock, so the caller cannot wake, return and destroy these locals
        // before the notify has finished.
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    return {};
}

}  // namespace platform::dispatch
