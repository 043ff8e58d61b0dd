/*
 * Three layers, each wrapping the body for the one before: the first forks, waits and collects the
 * output, the second turns failed checks into an exit status, and the third watches memory while
 * the body runs on a second thread. The wrappers capture the body by reference, which holds
 * because the call lasts until the child's outcome is known.
 */
#include "testing/RunInChild.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "testing/ChildProcess.h"

namespace zv::testing {

ChildOutcome RunInChild(const std::function<void()>& body, std::chrono::nanoseconds patience) {
    auto child = ChildProcess::Fork(body);
    if (!child)
        return {kNoExitStatus, "fork failed"};
    const auto status = child->WaitForExit(patience);
    // Runs only when the wait gave no status; the outcome then carries kNoExitStatus with the
    // output collected.
    if (!status)
        child->Stop();
    std::cerr << child->Errors();
    return {status.value_or(kNoExitStatus), child->Output()};
}

ChildOutcome RunCheckedInChild(const std::function<void()>& body, std::chrono::nanoseconds patience) {
    return RunInChild(
        [&body] {
            body();
            if (::testing::Test::HasFailure()) {
                // _exit skips the flushing of stdio buffers, so printed text still in them would
                // be lost.
                std::fflush(nullptr);
                ::_exit(kCheckFailedInChild);
            }
        },
        patience);
}

namespace {

// The peak resident size of this process so far, in bytes.
std::size_t PeakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in units of 1024 bytes.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

ChildOutcome RunCheckedInChildWithin(std::size_t growthBound, const std::function<void()>& body,
                                     std::chrono::nanoseconds patience) {
    return RunCheckedInChild(
        [growthBound, &body, patience] {
            // Taken before the worker starts. The peak never falls, so the later subtraction
            // cannot wrap below zero.
            const std::size_t before = PeakResidentBytes();
            std::atomic<bool> done = false;
            std::thread worker([&] {
                body();
                done = true;
            });
            std::size_t grown = 0;
            const auto ended = [&] {
                grown = PeakResidentBytes() - before;
                return done || grown > growthBound;
            };
            // Past the patience the parent ends the child: the watch need not end by itself.
            (void)Eventually(ended, patience + std::chrono::seconds(1));
            if (!done) {
                // Goes to the child's standard output, so the test finds it in the outcome's
                // output.
                std::printf("grew by %zu bytes, past the bound of %zu\n", grown, growthBound);
                std::fflush(nullptr);
                ::_exit(kGrewPastTheBound);
            }
            // Joined before the locals it refers to go away, and before the enclosing wrapper
            // looks for failed checks.
            worker.join();
        },
        patience);
}

}  // namespace zv::testing
