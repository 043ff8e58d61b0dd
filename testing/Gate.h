// A gate that holds threads until the test (or another thread) opens it, once for good: workers
// wait at it to be kept busy, a test waits at it for a callback to have run.
//
//   zv::testing::Gate release;
//   queue->async([&] { release.WaitOpen(); });
//   ...
//   release.Open();
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "testing/Eventually.h"

namespace zv::testing {

class Gate {
public:
    void Open() {
        std::lock_guard guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Whether the gate was open in time.
    bool WaitOpen(std::chrono::nanoseconds patience = kPatience) {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, patience, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

}  // namespace zv::testing
