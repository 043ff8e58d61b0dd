/*
 * Checks that a group's wait, on the test thread or on a worker, holds until each enter is matched
 * by a leave, and that a surplus leave ends the process.
 */
#include "platform/dispatch/Group.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/Queue.h"
#include "testing/EventCounter.h"

namespace platform::dispatch {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;

TEST(GroupTest, WaitReturnsWhenEveryEnteredWorkLeft) {
    Group group;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        // Entered before the submission: if the item entered by itself, wait could find the group
        // still empty and return early.
        group.enter();
        globalQueue()->async([&] {
            ++done;
            group.leave();
        });
    }
    group.wait();
    EXPECT_EQ(done, 50);
}

TEST(GroupTest, WorkersMayWaitOnGroupsOfOtherWork) {
    // Nested waits on worker threads: the pool grows, nothing deadlocks.
    constexpr int kDepth = 32;
    EventCounter finished;
    std::function<void(int)> nest = [&](int depth) {
        if (depth == kDepth) {
            finished.Bump();
            return;
        }
        Group inner;
        inner.enter();
        globalQueue()->async([&, depth] {
            nest(depth + 1);
            inner.leave();
        });
        // Keeps inner alive for the item that refers to it. Depths 0 to 31 each block a worker
        // here, so 32 are waiting when depth 32 runs.
        inner.wait();
    };
    globalQueue()->async([&] { nest(0); });
    EXPECT_TRUE(finished.WaitForAtLeast(1));
}

TEST(GroupTest, WaitForTimesOutWhileWorkIsInside) {
    Group group;
    group.enter();
    EXPECT_FALSE(group.waitFor(5ms));
    group.leave();
    EXPECT_TRUE(group.waitFor(5ms));
}

TEST(GroupDeathTest, LeavingMoreOftenThanEnteringIsFatal) {
    // This style runs the test afresh in a new process instead of only forking one that may
    // already have worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Group group;
            group.leave();
        },
        "group left more often than entered");
}

}  // namespace
}  // namespace platform::dispatch
