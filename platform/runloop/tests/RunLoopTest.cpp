/*
 * Runs the process-wide main loop on the test's own thread and stops it from items, other threads
 * and source handlers. The tests share that one loop and its queue, so an item or stop left behind
 * would leak into the next test. Tests that cancel a source therefore queue a stop and run the
 * loop once more before the locals captured by the handler go out of scope.
 */
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SignalSource.h"
#include "platform/dispatch/TimerSource.h"

namespace platform::runloop {
namespace {

using namespace std::chrono_literals;

RunLoop& loop() {
    return RunLoop::main();
}

TEST(RunLoopTest, RunsMainQueueItemsInOrderOnItsThreadUntilStopped) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) {
        loop().performOnMain([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    // The stop is itself an item, queued behind the five, so they have run by the time it is
    // requested.
    loop().performOnMain([] { loop().stop(); });
    loop().run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(loop().isRunning());
}

TEST(RunLoopTest, StopFromAnotherThreadEndsTheRun) {
    std::thread stopper;
    loop().performOnMain([&] {
        EXPECT_TRUE(loop().isRunning());
        // The thread is started inside an item, and run() looks for a stop only after draining, so
        // stopper is assigned before run() returns and the join is valid.
        stopper = std::thread([] { loop().stop(); });
    });
    loop().run();
    stopper.join();
}

TEST(RunLoopTest, StopBeforeRunEndsTheNextRunAfterWhatWasPending) {
    std::atomic<bool> ran{false};
    loop().performOnMain([&] { ran = true; });
    // The request stays set until run() takes it. run() drains first, so the item still runs, and
    // then returns without waiting.
    loop().stop();
    loop().run();
    EXPECT_TRUE(ran);
}

TEST(RunLoopTest, DataSourceMergedFromAWorkerStopsTheLoop) {
    auto stopSource = dispatch::DataSource::createOr(dispatch::mainQueue());
    std::thread::id handlerThread;
    stopSource->setEventHandler([&] {
        handlerThread = std::this_thread::get_id();
        loop().stop();
    });
    stopSource->resume();
    dispatch::globalQueue()->async([stopSource] { stopSource->merge(1); });
    loop().run();
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    stopSource->cancel();
    loop().performOnMain([] { loop().stop(); });
    loop().run();  // runs the cancel handler
}

TEST(RunLoopTest, TimerOnTheMainQueueFiresOnTheLoopsThread) {
    auto timer = dispatch::TimerSource::create(dispatch::mainQueue());
    int fires = 0;
    timer->setEventHandler([&] {
        if (++fires == 3)
            loop().stop();
    });
    timer->setTimer(dispatch::Deadline::now(), std::chrono::milliseconds(1));
    timer->resume();
    loop().run();
    EXPECT_EQ(fires, 3);
    timer->cancel();
    loop().performOnMain([] { loop().stop(); });
    loop().run();
}

TEST(RunLoopTest, TerminationSignalsReachTheLoopAsQueueWorkAndTheProcessLivesOn) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        auto source = dispatch::SignalSource::create(signalNumber, dispatch::mainQueue());
        ASSERT_NE(source, nullptr);
        std::uintptr_t arrivals = 0;
        source->setEventHandler([&] {
            arrivals = source->data();
            loop().stop();
        });
        source->resume();
        // Sent only after the source is resumed, since the default action of either signal ends
        // the process.
        ASSERT_EQ(kill(getpid(), signalNumber), 0);
        loop().run();
        EXPECT_GE(arrivals, 1u);
        source->cancel();
        loop().performOnMain([] { loop().stop(); });
        loop().run();
    }
}

}  // namespace
}  // namespace platform::runloop
