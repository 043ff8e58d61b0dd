/*
 * Checks how a WorkspaceNotificationCenter delivers posts and lets go of observers. Callbacks are
 * expected to run inside postNotification itself, so the single-threaded tests read plain locals
 * right after a post, while the threaded ones hold a callback open and take its owner away from
 * elsewhere. There removeObserver has to wait for the running call, whereas dropObserver has to
 * return at once. An owner is just the address of a local int, which keys both registration and
 * removal.
 */
#include "MacOSNative/macOS/Common/WorkspaceNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/Gate.h"

namespace macosnative {
namespace {

TEST(WorkspaceNotificationCenter, CallsTheObserversOfTheNameOnThePostingThread) {
    WorkspaceNotificationCenter center;
    int owner = 0;
    std::vector<std::string> seen;
    std::thread::id thread;
    center.addObserver(&owner, NSWorkspaceWillSleepNotification, [&](const WorkspaceNotification& n) {
        seen.push_back(n.name);
        thread = std::this_thread::get_id();
    });
    center.addObserver(&owner, NSWorkspaceDidActivateApplicationNotification, [&](const WorkspaceNotification& n) {
        seen.push_back(std::to_string(*n.applicationProcessIdentifier));
    });
    center.postNotification({NSWorkspaceWillSleepNotification, std::nullopt});
    center.postNotification({NSWorkspaceDidWakeNotification, std::nullopt});
    center.postNotification({NSWorkspaceDidActivateApplicationNotification, 42});
    // Three posts leave two entries, because nothing was registered for the wake notification.
    EXPECT_EQ(seen, (std::vector<std::string>{NSWorkspaceWillSleepNotification, "42"}));
    EXPECT_EQ(thread, std::this_thread::get_id());
    // One removal takes both of the owner's registrations, since it names no notification.
    center.removeObserver(&owner);
    EXPECT_EQ(center.observerCount(), 0u);
    center.postNotification({NSWorkspaceWillSleepNotification, std::nullopt});
    EXPECT_EQ(seen.size(), 2u);
}

TEST(WorkspaceNotificationCenter, AnObserverMayRemoveObserversWhileItIsCalled) {
    WorkspaceNotificationCenter center;
    int first = 0;
    int second = 0;
    int calls = 0;
    center.addObserver(&first, NSWorkspaceDidWakeNotification, [&](const WorkspaceNotification&) {
        ++calls;
        // A removal made inside the observer's own call must not wait for that call to end, or the
        // post would block itself forever.
        center.removeObserver(&first);
        center.removeObserver(&second);
    });
    center.addObserver(&second, NSWorkspaceDidWakeNotification, [&](const WorkspaceNotification&) { ++calls; });
    center.postNotification({NSWorkspaceDidWakeNotification, std::nullopt});
    EXPECT_EQ(calls, 1);  // the second was removed before its turn
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(WorkspaceNotificationCenter, RemovalFromAnotherThreadWaitsForCallsInProgress) {
    WorkspaceNotificationCenter center;
    int owner = 0;
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    std::atomic<bool> callEnded{false};
    center.addObserver(&owner, NSWorkspaceDidWakeNotification, [&](const WorkspaceNotification&) {
        inCall = true;
        while (!release) {
            std::this_thread::yield();
        }
        // The callback's last step, so a removal that returned too early would still read false.
        callEnded = true;
    });
    std::thread poster([&] { center.postNotification({NSWorkspaceDidWakeNotification, std::nullopt}); });
    // Without this wait the removal could come before the post, and callEnded would still be
    // false.
    while (!inCall) {
        std::this_thread::yield();
    }
    std::thread remover([&] {
        center.removeObserver(&owner);
        EXPECT_TRUE(callEnded);
    });
    // Has to come before the joins: the remover waits for the callback, and the callback waits for
    // this flag.
    release = true;
    remover.join();
    poster.join();
}

// An owner that registers again at once drops its observers without waiting: the call in
// progress goes on, and no later post reaches the dropped observer.
TEST(WorkspaceNotificationCenter, ADropFromAnotherThreadLeavesTheCallInProgressRunning) {
    WorkspaceNotificationCenter center;
    int owner = 0;
    zv::testing::Gate inCall;
    zv::testing::Gate release;
    std::atomic<int> calls{0};
    center.addObserver(&owner, NSWorkspaceDidWakeNotification, [&](const WorkspaceNotification&) {
        // fetch_add returns the count before adding, so 0 marks the first call. A wrongly
        // delivered second call would raise the count to 2 and fail the last check.
        if (calls.fetch_add(1) == 0) {
            inCall.Open();
            release.WaitOpen();
        }
    });
    std::thread poster([&] { center.postNotification({NSWorkspaceDidWakeNotification, std::nullopt}); });
    ASSERT_TRUE(inCall.WaitOpen());
    center.dropObserver(&owner);  // returns while the call is held
    EXPECT_EQ(center.observerCount(), 0u);
    release.Open();
    poster.join();
    center.postNotification({NSWorkspaceDidWakeNotification, std::nullopt});
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace macosnative
