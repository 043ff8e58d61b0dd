#pragma once
// Keeps the calling thread busy on its processor, for a test that needs a thread that wants the
// processor for a known while.

#include <time.h>

#include <chrono>

namespace platform::dispatch::testing {

// Spins until this thread has used `amount` of processor time.
inline void burnProcessorTime(std::chrono::nanoseconds amount) {
    auto used = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto until = used() + amount;
    while (used() < until) {
    }
}

}  // namespace platform::dispatch::testing
