/*
 * Drives the main queue from the thread that calls run(), draining and waiting in turn, while a
 * stop travels as a flag under the mutex followed by a wake of the queue.
 */
#include "platform/runloop/RunLoop.h"

#include "platform/base/NoDestructor.h"
#include "platform/dispatch/MainQueue.h"

namespace platform::runloop {

RunLoop& RunLoop::main() {
    static base::NoDestructor<RunLoop> loop;
    return *loop;
}

void RunLoop::run() {
    dispatch::MainQueue& queue = *dispatch::mainQueue();
    {
        std::lock_guard guard(m_mutex);
        m_running = true;
    }
    for (;;) {
        queue.runPending();
        // Checked between the drain and the wait, so a stop made by an item or before run() ends
        // the loop without a sleep.
        if (takeStop())
            break;
        queue.waitForWork();
    }
    std::lock_guard guard(m_mutex);
    m_running = false;
}

void RunLoop::stop() {
    {
        std::lock_guard guard(m_mutex);
        m_stopRequested = true;
    }
    dispatch::mainQueue()->wake();
}

bool RunLoop::isRunning() const {
    std::lock_guard guard(m_mutex);
    return m_running;
}

void RunLoop::performOnMain(std::function<void()> work) {
    dispatch::mainQueue()->async(std::move(work));
}

bool RunLoop::takeStop() {
    std::lock_guard guard(m_mutex);
    return std::exchange(m_stopRequested, false);
}

}  // namespace platform::runloop
