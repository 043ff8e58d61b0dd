/*
 * Sends real signals to the test process and checks that they arrive as handler runs on a queue.
 * The tests create a source, give it a handler and resume it before calling kill, since the
 * default action of SIGUSR1 and SIGUSR2 would end the process.
 */
#include "platform/dispatch/SignalSource.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/dispatch/tests/CancelAndWait.h"
#include "testing/EventCounter.h"

namespace platform::dispatch {
namespace {

using namespace testing;
using namespace zv::testing;
using namespace std::chrono_literals;

TEST(SignalSourceTest, ProcessSignalRunsTheHandlerOnTheQueueInsteadOfItsDefaultAction) {
    auto source = SignalSource::create(SIGUSR1, makeConcurrentQueue());
    ASSERT_NE(source, nullptr);
    EventCounter arrivals;
    source->setEventHandler([&] { arrivals.Bump(static_cast<int>(source->data())); });
    source->resume();
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(arrivals.WaitForAtLeast(1));
    // Sent only after the first was handled, because a standard signal that is already pending is
    // not queued a second time.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    EXPECT_TRUE(arrivals.WaitForAtLeast(2));
    // The handler refers to arrivals, which is destroyed before source, so the source is cancelled
    // first.
    EXPECT_TRUE(cancelAndWait(source));
}

TEST(SignalSourceTest, EverySourceOfTheSignalHearsIt) {
    auto first = SignalSource::create(SIGUSR2, makeConcurrentQueue());
    auto second = SignalSource::create(SIGUSR2, makeConcurrentQueue());
    EventCounter arrivals;
    for (auto& source : {first, second}) {
        source->setEventHandler([&] { arrivals.Bump(); });
        source->resume();
    }
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    EXPECT_TRUE(arrivals.WaitForAtLeast(2));
    cancelAndWait(first);
    cancelAndWait(second);
}

TEST(SignalSourceTest, SignalsThatCannotBeCaughtMakeNoSource) {
    EXPECT_EQ(SignalSource::create(SIGKILL, globalQueue()), nullptr);
    EXPECT_EQ(SignalSource::create(SIGSTOP, globalQueue()), nullptr);
    // Neither 0 nor 4096 is the number of a signal.
    EXPECT_EQ(SignalSource::create(0, globalQueue()), nullptr);
    EXPECT_EQ(SignalSource::create(4096, globalQueue()), nullptr);
}

}  // namespace
}  // namespace platform::dispatch
