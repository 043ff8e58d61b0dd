/*
 * Exercises a signal whose callbacks run inside Emit, on the emitting thread, until their
 * connection is reset. The first tests stay on one thread and record calls in local variables,
 * covering order, arguments, reentrancy, exceptions and lifetimes. The later ones use several
 * threads to show how Reset and Emit wait for a running callback. Callbacks capture locals by
 * reference, so those locals are declared before the connection that uses them.
 */
#include "sarvik/base/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using sarvik::Signal;
using sarvik::SignalConnection;

TEST(Signal, CallsCallbacksInConnectionOrderAndSkipsDisconnectedOnes) {
    Signal<int> signal;
    std::string calls;
    auto a = signal.Connect([&](int) { calls += 'A'; });
    auto b = signal.Connect([&](int) { calls += 'B'; });
    auto c = signal.Connect([&](int) { calls += 'C'; });
    signal.Emit(1);
    // The first emission adds ABC and the second only AC, so the order of the remaining callbacks
    // is unaffected.
    b.Reset();
    EXPECT_FALSE(b.Connected());
    signal.Emit(2);
    EXPECT_EQ(calls, "ABCAC");
}

TEST(Signal, EmitWithoutConnectionsCallsNothing) {
    Signal<> signal;
    EXPECT_NO_THROW(signal.Emit());
}

TEST(Signal, EveryCallbackGetsItsOwnCopyOfAByValueArgument) {
    Signal<std::vector<char>> signal;
    std::vector<std::vector<char>> seen;
    auto first = signal.Connect([&](std::vector<char> bytes) {
        seen.push_back(bytes);
        // Clearing the argument would leave the second callback an empty vector if both were
        // handed the same object.
        bytes.clear();
    });
    auto second = signal.Connect([&](std::vector<char> bytes) { seen.push_back(bytes); });
    signal.Emit({'x', 'y'});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::vector<char>{'x', 'y'}));
}

TEST(Signal, EveryCallbackGetsItsOwnCopyOfAnRvalueReferenceArgument) {
    Signal<int, std::vector<char>&&> signal;
    std::vector<std::vector<char>> seen;
    // The callback really moves the bytes out, so a single shared argument would reach the second
    // callback already emptied.
    auto first = signal.Connect([&](int, std::vector<char>&& bytes) { seen.push_back(std::move(bytes)); });
    auto second = signal.Connect([&](int, std::vector<char>&& bytes) { seen.push_back(std::move(bytes)); });
    signal.Emit(1, {'x', 'y'});
    EXPECT_EQ(seen, (std::vector<std::vector<char>>{{'x', 'y'}, {'x', 'y'}}));
}

TEST(Signal, CallbackConnectedDuringAnEmissionRunsFromTheNextOne) {
    Signal<> signal;
    int late = 0;
    SignalConnection lateConnection;
    auto first = signal.Connect([&] {
        // Connects only once; otherwise the second emission would replace the late connection. The
        // emission that adds the callback doesn't reach it, so late is 0 after the first Emit and
        // 1 after the second.
        if (!lateConnection.Connected())
            lateConnection = signal.Connect([&] { ++late; });
    });
    signal.Emit();
    EXPECT_EQ(late, 0);
    signal.Emit();
    EXPECT_EQ(late, 1);
}

TEST(Signal, CallbackMayResetItsOwnConnectionAndTheEmissionGoesOn) {
    Signal<> signal;
    int selfCalls = 0;
    int nextCalls = 0;
    // Declared before Connect, because the callback needs a variable to capture before the
    // connection exists.
    SignalConnection self;
    self = signal.Connect([&] {
        ++selfCalls;
        // Reset must not wait for the running callback here, as it would be waiting for itself.
        self.Reset();
    });
    auto next = signal.Connect([&] { ++nextCalls; });
    signal.Emit();
    signal.Emit();
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(nextCalls, 2);
}

TEST(Signal, CallbackMayEmitTheSameSignalAgain) {
    Signal<int> signal;
    std::vector<int> depths;
    auto connection = signal.Connect([&](int depth) {
        depths.push_back(depth);
        // Ends the recursion at depth 2. Each nested Emit runs on a thread that is already inside
        // this callback, so a lock that its own thread cannot take twice would block here.
        if (depth < 2)
            signal.Emit(depth + 1);
    });
    signal.Emit(0);
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2}));
}

TEST(Signal, ExceptionLeavesEmitAndReleasesItsLocks) {
    Signal<> signal;
    int after = 0;
    auto thrower = signal.Connect([] { throw std::runtime_error("callback failed"); });
    auto later = signal.Connect([&] { ++after; });
    EXPECT_THROW(signal.Emit(), std::runtime_error);
    // The exception ends the emission at the thrower, and callbacks connected after it are not
    // reached.
    EXPECT_EQ(after, 0);
    // Reset and the next Emit would hang if the failed emission still held a lock.
    thrower.Reset();
    signal.Emit();
    EXPECT_EQ(after, 1);
}

TEST(Signal, EmptyCallbackThrowsBadFunctionCall) {
    Signal<> signal;
    // Connect accepts an empty function; the failure only shows when Emit calls it.
    auto connection = signal.Connect(std::function<void()>());
    EXPECT_THROW(signal.Emit(), std::bad_function_call);
}

TEST(Signal, MoveAssignmentDisconnectsTheConnectionItReplaces) {
    Signal<> signal;
    std::string calls;
    auto kept = signal.Connect([&] { calls += 'K'; });
    auto replaced = signal.Connect([&] { calls += 'R'; });
    // The R callback is disconnected by being overwritten, while K stays connected under its new
    // owner. The later move construction likewise keeps K, giving "KK".
    replaced = std::move(kept);
    EXPECT_FALSE(kept.Connected());
    signal.Emit();
    EXPECT_EQ(calls, "K");
    SignalConnection moved(std::move(replaced));
    signal.Emit();
    EXPECT_EQ(calls, "KK");
}

TEST(Signal, ConnectionOutlivingItsSignalOnlyReleasesItself) {
    // Lives outside the inner block so that the signal is destroyed first.
    SignalConnection connection;
    {
        Signal<> signal;
        connection = signal.Connect([] {});
    }
    EXPECT_NO_THROW(connection.Reset());
    EXPECT_FALSE(connection.Connected());
}

// Flags shared between a callback blocked on one thread and a disconnecting thread.
struct Handshake {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool resetStarting = false;
    bool resetDone = false;

    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then sleep. The member pointer lets one function serve all the flags.
    void Set(bool Handshake::*flag) {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    bool WaitFor(bool Handshake::*flag, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a flag set earlier returns at once; false
        // means the timeout passed with the flag still unset.
        return changed.wait_for(lock, timeout, [&] { return this->*flag; });
    }
};

TEST(Signal, ResetFromAnotherThreadWaitsForTheRunningCallback) {
    Signal<> signal;
    Handshake handshake;
    std::atomic<int> calls = 0;
    // Stays empty if the callback never gets to its last wait, which a plain bool could not tell
    // from a false result.
    std::optional<bool> resetDoneWhileRunning;
    auto connection = signal.Connect([&] {
        ++calls;
        handshake.Set(&Handshake::entered);
        handshake.WaitFor(&Handshake::resetStarting, std::chrono::seconds(10));
        // The disconnecting thread must not finish while this callback runs.
        resetDoneWhileRunning = handshake.WaitFor(&Handshake::resetDone, std::chrono::milliseconds(50));
    });
    std::thread emitter([&] { signal.Emit(); });
    // Holds the disconnector back until the callback is running, otherwise Reset could finish
    // before there was anything to wait for.
    ASSERT_TRUE(handshake.WaitFor(&Handshake::entered, std::chrono::seconds(10)));
    std::thread disconnector([&] {
        // Announced before Reset because Reset blocks, and the callback needs this signal to go on
        // to its 50 ms check.
        handshake.Set(&Handshake::resetStarting);
        connection.Reset();
        handshake.Set(&Handshake::resetDone);
    });
    emitter.join();
    disconnector.join();
    // Both threads are joined by now, so the result can be read without a lock.
    ASSERT_TRUE(resetDoneWhileRunning.has_value());
    EXPECT_FALSE(*resetDoneWhileRunning);
    signal.Emit();
    EXPECT_EQ(calls, 1);
}

TEST(Signal, ConcurrentEmissionsCallOneCallbackOneAtATime) {
    Signal<> signal;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::atomic<int> calls = 0;
    auto connection = signal.Connect([&] {
        // fetch_add returns the earlier count, so anything but 0 means another thread is inside
        // the callback.
        if (running.fetch_add(1) != 0)
            overlapped = true;
        ++calls;
        running.fetch_sub(1);
    });
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                signal.Emit();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    // Emissions that meet a busy callback wait and don't skip it: 4 threads of 2000 make 8000
    // calls.
    EXPECT_EQ(calls, 4 * kPerThread);
}

TEST(Signal, ConnectAndDisconnectWhileAnotherThreadEmits) {
    Signal<int> signal;
    constexpr int kEmissions = 20000;
    std::atomic<bool> done = false;
    std::atomic<int> steadyCalls = 0;
    auto steady = signal.Connect([&](int) { ++steadyCalls; });
    std::thread emitter([&] {
        for (int i = 0; i < kEmissions; ++i)
            signal.Emit(i);
        done = true;
    });
    // Keeps changing the set of callbacks while the emitter walks it; the steady callback must
    // still get every emission.
    while (!done) {
        auto transient = signal.Connect([](int) {});
        transient.Reset();
    }
    emitter.join();
    EXPECT_EQ(steadyCalls, kEmissions);
}

}  // namespace
