// Gives events that must not come a fair chance to show up: threads, reactors and timers get a
// moment to deliver anything already on its way. Only for checks that nothing happens; what must
// happen is waited for (Eventually, EventCounter, Gate).
#pragma once

#include <chrono>
#include <thread>

namespace zv::testing {

inline constexpr std::chrono::milliseconds kSettle{50};

inline void Settle(std::chrono::nanoseconds time = kSettle) {
    std::this_thread::sleep_for(time);
}

}  // namespace zv::testing
