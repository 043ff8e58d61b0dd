#pragma once
// A run loop on a thread of its own, for work that must run on one fixed thread rather than on
// the worker pool (notifications the platform posts to the thread that registered for them).
// Items queued on its queue run one at a time, in order, on that thread, until the loop stops.
//
//   platform::runloop::ThreadRunLoop loop("notifications");
//   loop.queue()->async([] { ... runs on loop's thread ... });
//   loop.stop();                         // runs what was queued before, then ends the thread
//
// queue() and stop() may be called from any thread; items queued after the stop are dropped,
// and so are all items when the system would not start the thread (running() is false then).
// The destructor stops and joins (never call it from the loop's own thread).

#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace platform::runloop {

class ThreadRunLoop {
public:
    explicit ThreadRunLoop(std::string label);
    ~ThreadRunLoop();
    ThreadRunLoop(const ThreadRunLoop&) = delete;
    ThreadRunLoop& operator=(const ThreadRunLoop&) = delete;

    const std::shared_ptr<dispatch::Queue>& queue() const;
    std::thread::id threadId() const { return m_thread.get_id(); }
    bool running() const { return m_thread.joinable(); }
    void stop();

    class LoopQueue;

private:
    std::shared_ptr<LoopQueue> m_queue;
    std::shared_ptr<dispatch::Queue> m_asQueue;
    std::thread m_thread;
};

}  // namespace platform::runloop
