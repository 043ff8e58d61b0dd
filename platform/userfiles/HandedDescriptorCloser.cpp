#include "platform/userfiles/HandedDescriptorCloser.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dispatch/NoDestructor.h"

namespace platform::userfiles {
namespace {

class Closers {
public:
    static Closers& shared() {
        // Never destroyed: a closer may still wait in a close when the process exits.
        static dispatch::NoDestructor<Closers> closers;
        return *closers;
    }

    void close(int descriptor) {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(descriptor);
        startCloserIfAllBusy();
        m_work.notify_one();
    }

    std::size_t waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting.size();
    }

    bool awaitTaken(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_taken.wait_for(lock, limit, [&] { return m_waiting.empty(); });
    }

    std::size_t closing() {
        std::lock_guard lock(m_mutex);
        return m_threads - m_idle;
    }

private:
    // Every descriptor waiting has an idle closer to take it, or a new closer is started.
    void startCloserIfAllBusy() {
        if (m_waiting.size() <= m_idle || m_threads == kMaxClosers) {
            return;
        }
        try {
            std::thread([this] { run(); }).detach();
            ++m_threads;
            ++m_idle;
        } catch (const std::system_error&) {
            // No thread to be had now: the descriptor waits for the next closer started.
        }
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return !m_waiting.empty(); });
            const int descriptor = m_waiting.front();
            m_waiting.pop_front();
            --m_idle;
            if (m_waiting.empty()) {
                m_taken.notify_all();
            }
            startCloserIfAllBusy();
            lock.unlock();
            ::close(descriptor);
            lock.lock();
            ++m_idle;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_taken;
    std::deque<int> m_waiting;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
};

}  // namespace

void CloseHandedDescriptor(int descriptor) {
    if (descriptor >= 0) {
        Closers::shared().close(descriptor);
    }
}

bool AwaitHandedDescriptorsTaken(std::chrono::milliseconds limit) {
    return Closers::shared().awaitTaken(limit);
}

std::size_t HandedDescriptorsWaiting() {
    return Closers::shared().waiting();
}

std::size_t ClosersInAClose() {
    return Closers::shared().closing();
}

}  // namespace platform::userfiles
