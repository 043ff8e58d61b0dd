// The loop's queue keeps its items and a stop flag under one lock; the thread takes all the items
// queued at a time and runs them outside the lock, so an item may queue more.
#include "platform/runloop/ThreadRunLoop.h"

#include <condition_variable>
#include <deque>

#include "platform/dispatch/SignalMask.h"
#include "platform/thread/Mutex.h"

namespace platform::runloop {

class ThreadRunLoop::LoopQueue final : public dispatch::Queue {
public:
    explicit LoopQueue(std::string label) : Queue(std::move(label)) {}
    bool isSerial() const override { return true; }

    void run() {
        thread::MutexLock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock.native(), [this]() REQUIRES(m_mutex) { return m_stopped || !m_items.empty(); });
            if (m_items.empty()) {
                return;
            }
            auto batch = std::move(m_items);
            m_items.clear();
            lock.unlock();
            for (auto& item : batch) {
                item->run();
            }
            lock.lock();
        }
    }

    void stop() {
        thread::MutexLock lock(m_mutex);
        m_stopped = true;
        m_changed.notify_one();
    }

private:
    void enqueue(dispatch::JobPtr work, dispatch::Urgency) override {
        thread::MutexLock lock(m_mutex);
        if (m_stopped) {
            return;
        }
        m_items.push_back(std::move(work));
        m_changed.notify_one();
    }

    thread::Mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<dispatch::JobPtr> m_items GUARDED_BY(m_mutex);
    bool m_stopped GUARDED_BY(m_mutex) = false;
};

ThreadRunLoop::ThreadRunLoop(std::string label)
    : m_queue(std::make_shared<LoopQueue>(std::move(label))), m_asQueue(m_queue) {
    // Signals are taken by the main thread's signal sources, as on every dispatch thread.
    if (auto thread = dispatch::startThreadWithSignalsBlocked([queue = m_queue] { queue->run(); })) {
        m_thread = std::move(*thread);
    } else {
        m_queue->stop();  // no thread to run them: items are dropped, as after a stop
    }
}

ThreadRunLoop::~ThreadRunLoop() {
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

const std::shared_ptr<dispatch::Queue>& ThreadRunLoop::queue() const {
    return m_asQueue;
}

void ThreadRunLoop::stop() {
    m_queue->stop();
}

}  // namespace platform::runloop
