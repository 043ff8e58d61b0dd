#include "platform/userfiles/HandedDescriptorCloser.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/NoDestructor.h"

namespace platform::userfiles {
namespace {

// Which open file a descriptor number stands for, from the kernel's own record of it in
// /proc/self/fdinfo (its mount and inode, never asked of its file system); empty when the number
// is not open. A closer's close takes the number out of the table before it waits.
std::string openFileIdentity(int descriptor) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", descriptor);
    std::ifstream info(path);
    std::string identity;
    for (std::string line; std::getline(info, line);) {
        if (line.starts_with("mnt_id:") || line.starts_with("ino:")) {
            identity += line + "\n";
        }
    }
    return identity;
}

struct Handed {
    int descriptor;
    std::string identity;
};

class Closers {
public:
    static Closers& shared() {
        // Never destroyed: a closer may still wait in a close when the process exits.
        static base::NoDestructor<Closers> closers;
        return *closers;
    }

    void close(int descriptor) {
        Handed handed{descriptor, openFileIdentity(descriptor)};
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(handed));
        startCloserIfAllBusy();
        m_work.notify_one();
    }

    std::size_t waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting.size();
    }

    // Every descriptor handed over so far taken by a closer, and out of the table: a closer
    // between taking one and its close's start still has it there.
    bool awaitTaken(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_mutex);
        if (!m_taken.wait_until(lock, deadline, [&] { return m_waiting.empty(); })) {
            return false;
        }
        for (;;) {
            const bool allOut = std::all_of(m_closing.begin(), m_closing.end(), [](const Handed& handed) {
                return openFileIdentity(handed.descriptor) != handed.identity;
            });
            if (allOut) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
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
            Handed handed = std::move(m_waiting.front());
            m_waiting.pop_front();
            const int descriptor = handed.descriptor;
            m_closing.push_back(std::move(handed));
            --m_idle;
            if (m_waiting.empty()) {
                m_taken.notify_all();
            }
            startCloserIfAllBusy();
            lock.unlock();
            ::close(descriptor);
            lock.lock();
            m_closing.erase(std::find_if(m_closing.begin(), m_closing.end(),
                                         [&](const Handed& closing) { return closing.descriptor == descriptor; }));
            ++m_idle;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_taken;
    std::deque<Handed> m_waiting;
    std::vector<Handed> m_closing;  // taken by a closer whose close has not returned
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
};

}  // namespace

void closeHandedDescriptor(int descriptor) {
    if (descriptor >= 0) {
        Closers::shared().close(descriptor);
    }
}

bool awaitHandedDescriptorsTaken(std::chrono::milliseconds limit) {
    return Closers::shared().awaitTaken(limit);
}

std::size_t handedDescriptorsWaiting() {
    return Closers::shared().waiting();
}

std::size_t closersInAClose() {
    return Closers::shared().closing();
}

}  // namespace platform::userfiles
