#include "src/apps/zuvand/macos/ZuvandStopSignals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/runloop/RunLoop.h"

namespace zuvand {
namespace {

// Runs the main run loop on this thread; false when it had to be stopped after the deadline.
bool RunsUntilStopped() {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool rescued = false;
    std::thread deadline([&] {
        std::unique_lock lock(mutex);
        if (!returned.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
            rescued = true;
            platform::runloop::RunLoop::main().stop();
        }
    });
    platform::runloop::RunLoop::main().run();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_all();
    deadline.join();
    return !rescued;
}

// The stop signals are taken by signal sources, never by a handler that runs in signal context:
// no handler is installed, both signals are blocked in the main thread, and a signal sent to
// the process stops the main run loop from the loop's own thread.
TEST(ZuvandStopSignalsTest, SignalsStopTheRunLoopWithoutAHandlerInSignalContext) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        std::error_code error;
        const auto stopSignals = SetSignalHandlers({}, error);
        ASSERT_TRUE(stopSignals) << error.message();

        struct sigaction action {};
        ASSERT_EQ(::sigaction(signalNumber, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL);
        sigset_t blocked;
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
        EXPECT_EQ(::sigismember(&blocked, signalNumber), 1);

        ASSERT_EQ(::kill(::getpid(), signalNumber), 0);
        EXPECT_TRUE(RunsUntilStopped()) << "the signal did not stop the run loop";
    }
}

// The main thread spends the start blocked outside its run loop (the connection's handshake): a
// stop signal must reach the owner there, and still end the run that follows.
TEST(ZuvandStopSignalsTest, ASignalReachesTheOwnerWhileTheMainThreadIsBlocked) {
    std::mutex mutex;
    std::condition_variable stopped;
    bool told = false;
    std::thread::id toldOn;
    std::error_code error;
    const auto stopSignals = SetSignalHandlers(
        [&] {
            std::lock_guard lock(mutex);
            told = true;
            toldOn = std::this_thread::get_id();
            stopped.notify_all();
        },
        error);
    ASSERT_TRUE(stopSignals) << error.message();
    EXPECT_FALSE(stopSignals->Arrived());

    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(stopped.wait_for(lock, std::chrono::seconds(5), [&] { return told; }))
            << "the signal waited for the main thread";
        EXPECT_NE(toldOn, std::this_thread::get_id());
    }
    EXPECT_TRUE(stopSignals->Arrived());
    EXPECT_TRUE(RunsUntilStopped()) << "the stop was lost while no run was in progress";
}

}  // namespace
}  // namespace zuvand
