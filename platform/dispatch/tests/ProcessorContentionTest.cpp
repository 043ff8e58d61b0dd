// The contention rule of spinning threads: the machine's runnable threads against its
// processors, and a yield that lost the processor.
#include "platform/dispatch/internal/ProcessorContention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/dispatch/tests/BurnProcessorTime.h"
#include "platform/dispatch/tests/PinnedToOneCore.h"
#include "testing/TestName.h"

namespace platform::dispatch {
namespace {

using testing::burnProcessorTime;
using testing::PinnedToOneCore;

// One row of the table: the runnable count handed to the object and the verdict expected from it.
// An empty count means that the number could not be had, and the rule must then answer not
// contended.
struct RunnableCase {
    const char* name;
    std::optional<unsigned> runnable;
    bool contended;

    // gtest finds this by argument-dependent lookup and prints the row's name in failure messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const RunnableCase& c, std::ostream* out) { *out << c.name; }
};

class ProcessorContentionRunnable : public ::testing::TestWithParam<RunnableCase> {};

constexpr unsigned kProcessors = 4;

TEST_P(ProcessorContentionRunnable, ContendedOnlyWithMoreRunnableThreadsThanProcessors) {
    const RunnableCase& c = GetParam();
    // The count comes from the row and the processors are fixed at 4, so the verdict does not
    // depend on the machine: 4 runnable threads are not contended, 5 are.
    ProcessorContention contention([&] { return c.runnable; }, kProcessors);
    EXPECT_EQ(contention.contended(), c.contended);
    // Asked second on purpose: seenContended takes no look of its own and answers from the one
    // that contended just took.
    EXPECT_EQ(contention.seenContended(), c.contended);
}

// gtest allows only letters, digits and underscores in the name of a parameterized test, and the
// row names contain spaces, hence the pass through TestName.
INSTANTIATE_TEST_SUITE_P(Counts, ProcessorContentionRunnable,
                         ::testing::Values(RunnableCase{"one runnable thread", 1u, false},
                                           RunnableCase{"as many as processors", kProcessors, false},
                                           RunnableCase{"one more than processors", kProcessors + 1, true},
                                           RunnableCase{"many more", 10 * kProcessors, true},
                                           RunnableCase{"count unknown", std::nullopt, false}),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

TEST(ProcessorContentionTest, TheKernelCountsAtLeastTheThreadThatAsks) {
    const std::optional<unsigned> runnable = ProcessorContention::kernelRunnableThreads();
    ASSERT_TRUE(runnable.has_value());
    // The asking thread is running while it asks, so it is itself one of the runnable threads.
    EXPECT_GE(*runnable, 1u);
}

TEST(ProcessorContentionTest, AYieldThatLosesTheProcessorMarksItContended) {
    // Pinning has to come before the rival starts: a new thread inherits its creator's affinity
    // mask, and only then do both compete for the same processor.
    PinnedToOneCore pin;
    ASSERT_TRUE(pin.pinned());
    // The count stays at one runnable thread, so it can never be the reason for contention; only a
    // lost yield can.
    ProcessorContention contention([] { return std::optional<unsigned>(1); });
    ASSERT_FALSE(contention.contended());
    // Another thread that always wants the one processor takes it at the yield, for a whole slice.
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::thread rival([&] {
        running = true;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    // Until the rival has run once, a yield may find nobody to hand the processor to, and the loop
    // below would prove nothing.
    while (!running)
        std::this_thread::yield();
    // With the deadline an hour away, a false from yieldProcessor can only mean that the processor
    // was lost, not that time ran out.
    const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    bool yieldsKeptTheProcessor = true;
    // The scheduler may hand the processor straight back after a single yield, so up to 100 are
    // tried, and the first loss ends the loop.
    for (int i = 0; i < 100 && yieldsKeptTheProcessor; ++i) {
        yieldsKeptTheProcessor = contention.yieldProcessor(far);
    }
    stop = true;
    rival.join();
    EXPECT_FALSE(yieldsKeptTheProcessor);
    EXPECT_TRUE(contention.contended());
    EXPECT_TRUE(contention.seenContended());
}

TEST(ProcessorContentionTest, AShortLossStopsSpinsOnlyForASpellInProportionToIt) {
    PinnedToOneCore pin;
    ASSERT_TRUE(pin.pinned());
    ProcessorContention contention([] { return std::optional<unsigned>(1); });
    // A rival that takes the one processor for a fraction of a millisecond each time it is asked
    // to, and otherwise gives it back at once.
    std::atomic<int> asked{0};
    std::atomic<bool> stop{false};
    std::thread rival([&] {
        int done = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The rival works off one burst per request: with asked at 1 and done at 0 it burns
            // 300 microseconds once, then only yields until asked moves on.
            if (asked.load(std::memory_order_relaxed) == done) {
                std::this_thread::yield();
                continue;
            }
            ++done;
            burnProcessorTime(std::chrono::microseconds(300));
        }
    });
    const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    std::chrono::steady_clock::time_point before;
    std::chrono::steady_clock::time_point after;
    bool keptTheProcessor = true;
    for (int i = 0; i < 100 && keptTheProcessor; ++i) {
        // The request is made before the yield, so that the rival finds it as soon as it gets the
        // processor.
        asked.fetch_add(1, std::memory_order_relaxed);
        // The two clock readings enclose the yield, so their difference is no smaller than the
        // loss measured inside it, and the wait derived from it cannot be too short.
        before = std::chrono::steady_clock::now();
        keptTheProcessor = contention.yieldProcessor(far);
        after = std::chrono::steady_clock::now();
    }
    stop = true;
    // Joined before the assertion below, which returns from the test on failure; destroying a
    // thread that is still joinable would terminate the process.
    rival.join();
    ASSERT_FALSE(keptTheProcessor) << "the rival never took the processor at a yield";
    // The spell is 20 times what the yield lost (at most 20 ms); whenever this thread looks
    // after it, the spell is over.
    const auto spell = std::min<std::chrono::nanoseconds>(20 * (after - before), std::chrono::milliseconds(20));
    while (std::chrono::steady_clock::now() < after + spell) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(contention.contended());
    EXPECT_FALSE(contention.seenContended());
}

TEST(ProcessorContentionTest, ALookAtABusyMomentStopsSpinsOnlyUntilItIsOld) {
    std::atomic<unsigned> runnable{100};
    std::atomic<int> looks{0};
    ProcessorContention contention([&] {
        ++looks;
        return std::optional<unsigned>(runnable.load());
    });
    // This call takes the first look, so looks is 1 from here on.
    ASSERT_TRUE(contention.contended());
    runnable = 1;
    // A look is good for 2 ms; past that the busy moment no longer counts without a new look.
    const auto old = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < old) {
        std::this_thread::yield();
    }
    // seenContended merely finds the look too old and leaves the counter at 1, whereas contended
    // takes a second look and now sees one runnable thread.
    EXPECT_FALSE(contention.seenContended());
    EXPECT_EQ(looks.load(), 1);
    EXPECT_FALSE(contention.contended());
    EXPECT_EQ(looks.load(), 2);
}

TEST(ProcessorContentionTest, AYieldPastTheDeadlineEndsTheSpinWithoutMarkingContention) {
    ProcessorContention contention([] { return std::optional<unsigned>(1); });
    // A false result has two causes, a lost processor or a passed deadline. Here the deadline is a
    // second ago, and contended tells the cases apart by staying false.
    EXPECT_FALSE(contention.yieldProcessor(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
    EXPECT_FALSE(contention.contended());
}

}  // namespace
}  // namespace platform::dispatch
