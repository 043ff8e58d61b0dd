// Waiting for something no one signals (a file appears, a count of threads drops, another
// thread's record fills) without sleeping a guessed while: the condition is polled at a short
// step until it holds or the deadline passes.
//
//   ASSERT_TRUE(zv::testing::Eventually([&] { return std::filesystem::exists(path); }));
//   EXPECT_TRUE(zv::testing::Eventually([&] { return sink.Lines() == 3; }, 2s, 200us));
//
// What another thread signals is waited for on that signal instead (EventCounter, Gate).
#pragma once

#include <chrono>
#include <functional>

namespace zv::testing {

#ifndef ZV_TEST_TIME_SCALE
#define ZV_TEST_TIME_SCALE 1  // sanitizer builds set more: everything runs several times slower
#endif

// How long the tests wait for what must happen. Long enough for a loaded machine or a sanitizer
// build; a test that passes spends none of it.
inline constexpr std::chrono::milliseconds kPatience{10000 * ZV_TEST_TIME_SCALE};
// How often Eventually looks.
inline constexpr std::chrono::milliseconds kStep{1};

// Whether `holds` returned true before `deadline` passed; it is asked at least once.
bool Eventually(const std::function<bool()>& holds, std::chrono::nanoseconds deadline = kPatience,
                std::chrono::nanoseconds step = kStep);

}  // namespace zv::testing
