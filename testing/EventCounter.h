// A count of events that other threads report, waited for with a deadline instead of sleeping.
//
//   zv::testing::EventCounter fired;
//   timer.Start([&] { fired.Bump(); });
//   ASSERT_TRUE(fired.WaitForAtLeast(1));
//
// Thread-safe: any thread bumps, any thread waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "testing/Eventually.h"

namespace zv::testing {

class EventCounter {
public:
    void Bump(int by = 1) {
        std::lock_guard guard(m_mutex);
        m_count += by;
        m_changed.notify_all();
    }
    int Count() const {
        std::lock_guard guard(m_mutex);
        return m_count;
    }
    // Whether the count reached `wanted` in time.
    bool WaitForAtLeast(int wanted, std::chrono::nanoseconds patience = kPatience) {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, patience, [&] { return m_count >= wanted; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

}  // namespace zv::testing
