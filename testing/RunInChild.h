// Runs a piece of test code in a forked child and returns how it ended and what it printed on
// its standard output, for code that exits the process or writes to descriptor 1 (a library's
// log before a log file is open, a panic) without touching the test process. What the child
// printed on its standard error goes on to the test's.
//
//   ChildOutcome outcome = RunInChild([] { Warning("%s: x\n", "Tag"); });
//   EXPECT_EQ(outcome.exitCode, 0);
//   EXPECT_THAT(outcome.output, HasSubstr("Warning: Tag: x\n"));
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"

namespace zv::testing {

struct ChildOutcome {
    int exitCode;  // 128 + the signal for a child a signal ended; kNoExitStatus when it did not end in time
    std::string output;
};

// The child ends with status 0 when `body` returns; it is killed when it runs past `patience`.
ChildOutcome RunInChild(const std::function<void()>& body, std::chrono::nanoseconds patience = kPatience);

// RunInChild for a body that checks with EXPECT and ASSERT: the child ends with status
// kCheckFailedInChild when a check of the test failed in it, so the test sees the failure in the
// exit code too.
inline constexpr int kCheckFailedInChild = 3;
ChildOutcome RunCheckedInChild(const std::function<void()>& body, std::chrono::nanoseconds patience = kPatience);

// RunCheckedInChild for a body that must not make the process grow (a read that a planted file
// could make endless): the body runs on a thread of the child while its first thread watches the
// peak resident size, and a growth past `growthBound` bytes ends the child at once with status 4,
// long before the machine runs short.
inline constexpr int kGrewPastTheBound = 4;
ChildOutcome RunCheckedInChildWithin(std::size_t growthBound, const std::function<void()>& body,
                                     std::chrono::nanoseconds patience = kPatience);

}  // namespace zv::testing
