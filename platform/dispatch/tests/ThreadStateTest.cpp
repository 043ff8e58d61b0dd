/*
 * Checks how a thread's state is read, first by parsing fixed stat lines and then by asking the
 * kernel about live threads. The live test follows one thread from running, through blocked on a
 * gate, to gone. Changes in that other thread are polled for, since nothing signals the moment the
 * kernel's view of it changes.
 */
#include "platform/dispatch/internal/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "testing/Eventually.h"
#include "testing/Gate.h"

namespace platform::dispatch {
namespace {

using zv::testing::Eventually;
using zv::testing::Gate;

TEST(ThreadStateTest, StatLinesTable) {
    struct Case {
        const char* line;
        ThreadState::Kind kind;
    };
    // The state is the letter after the last closing parenthesis, as a thread name may hold
    // parentheses itself: "4711 (a) S (b) R 1" has to give R, Runnable, and not the S inside the
    // name. Lines cut short give Unknown.
    const Case cases[] = {
        {"4711 (worker) R 1 4711 0", ThreadState::Kind::Runnable},
        {"4711 (worker) S 1 4711 0", ThreadState::Kind::Blocked},
        {"4711 (worker) D 1", ThreadState::Kind::Blocked},
        {"4711 (worker) t 1", ThreadState::Kind::Blocked},
        {"4711 (a) S (b) R 1", ThreadState::Kind::Runnable},  // the name holds ") S ("
        {"4711 (x) Z 1", ThreadState::Kind::Unknown},
        {"4711 (no end", ThreadState::Kind::Unknown},
        {"4711 (x)", ThreadState::Kind::Unknown},
        {"", ThreadState::Kind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ThreadState::fromStatLine(c.line, std::strlen(c.line)), c.kind);
    }
}

TEST(ThreadStateTest, TellsARunningThreadFromABlockedOne) {
    EXPECT_EQ(ThreadState::of(ThreadState::currentId()), ThreadState::Kind::Runnable);
    Gate release;
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = ThreadState::currentId();
        release.WaitOpen();
    });
    ASSERT_TRUE(Eventually([&] { return tid != 0; }));
    // The waiter publishes its id before it blocks, so a first look may still find it runnable.
    EXPECT_TRUE(Eventually([&] { return ThreadState::of(tid) == ThreadState::Kind::Blocked; }));
    release.Open();
    waiter.join();
    // The join returns when the kernel clears the thread's id, before the thread has left: its
    // entry can still show it running its exit for a moment.
    EXPECT_TRUE(Eventually([&] { return ThreadState::of(tid) == ThreadState::Kind::Unknown; }));
}

}  // namespace
}  // namespace platform::dispatch
