/*
 * Polls a condition on the calling thread until it holds or a steady-clock end time passes.
 */
#include "testing/Eventually.h"

#include <algorithm>
#include <thread>

namespace zv::testing {

bool Eventually(const std::function<bool()>& holds, std::chrono::nanoseconds deadline, std::chrono::nanoseconds step) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!holds()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // The last sleep is cut to the time left: with 0.3 ms to go and a 1 ms step it sleeps 0.3
        // ms, then looks once more.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(step, end - now));
    }
    return true;
}

}  // namespace zv::testing
