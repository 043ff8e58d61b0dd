#pragma once
// Waits for something another thread makes true, with a deadline, instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sarvik::config::testing {

inline constexpr std::chrono::seconds kDeadline{10};

// Polls `condition` until it holds or the deadline passes; returns whether it held.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        never.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace sarvik::config::testing
