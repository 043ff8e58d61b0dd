#pragma once
// A count of work in progress that a thread can wait to reach zero.
//
//   Group group;
//   group.enter();
//   queue->async([&] { work(); group.leave(); });
//   group.wait();
//
// Leaving more often than entering is a fatal misuse. Any member may be called from any thread;
// wait blocks the caller (worker threads may wait: the pool grows around blocked workers).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::dispatch {

class Group {
public:
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    void enter();
    void leave();
    // Returns when the count is zero.
    void wait();
    // Returns false when the count is still above zero after the timeout.
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    long count_ = 0;
};

}  // namespace platform::dispatch
