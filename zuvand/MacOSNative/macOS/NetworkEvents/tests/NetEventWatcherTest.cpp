// The change watcher's classification of changed keys, and its stop.
#include <gtest/gtest.h>

#include "FixtureMachine.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/NetworkEvents/NetEventWatcher.h"

namespace macosnative {
namespace {

using testing::FixtureMachine;

// Appends each pair handed to handler() in call order. The handler captures this, so a Seen has to
// outlive its use by the watcher. The mutex guards the appends alone; the tests read notifications
// without it, after stopWatch().
struct Seen {
    std::vector<std::pair<std::string, NetNotifTypeFlag>> notifications;
    std::mutex mutex;
    INetEventWatcher::Handler handler() {
        return [this](const std::string& name, NetNotifTypeFlag flag) {
            std::lock_guard lock(mutex);
            notifications.emplace_back(name, flag);
        };
    }
};

// Seven keys give four notifications. An interface Link key is a ConnectionChange and an interface
// IPv4 or IPv6 key a PropertyChange, with the name taken from the key itself: en2 is reported
// though it is not added here. The unknown service id, State:/Link and the Global key give
// nothing.
TEST(NetEventWatcherTest, KeysBecomeNotificationsInOrder) {
    FixtureMachine machine;
    machine.addInterface("en1", 3, false, "a4:83:e7:00:00:01");
    auto watcher = std::make_shared<NetEventWatcher>(machine.net(), machine.preferences());
    Seen seen;
    watcher->startWatch(seen.handler());
    // A Setup key carries a service id, not an adapter name. The id is computed from en1 so that
    // the third key can be resolved back to it.
    const std::string service = platform::netconfig::NetworkPreferences::serviceIdFor("en1");
    watcher->processNetworkChange({"State:/Network/Interface/en0/Link", "State:/Network/Interface/en0/IPv6",
                                   "Setup:/Network/Service/" + service + "/IPv4",
                                   "Setup:/Network/Service/00000000-0000-0000-0000-000000000000/IPv4",
                                   "State:/Network/Interface/en2/IPv4", "State:/Link", "State:/Network/Global/IPv4"});
    watcher->stopWatch();
    using F = NetNotifTypeFlag;
    EXPECT_EQ(seen.notifications, (std::vector<std::pair<std::string, NetNotifTypeFlag>>{{"en0", F::ConnectionChange},
                                                                                         {"en0", F::PropertyChange},
                                                                                         {"en1", F::PropertyChange},
                                                                                         {"en2", F::PropertyChange}}));
}

// Uses the same Link key that gives a ConnectionChange in the test above, so the empty list is due
// to the stop.
TEST(NetEventWatcherTest, AfterStopNoHandlerIsCalled) {
    FixtureMachine machine;
    auto watcher = std::make_shared<NetEventWatcher>(machine.net(), machine.preferences());
    Seen seen;
    watcher->startWatch(seen.handler());
    watcher->stopWatch();
    watcher->processNetworkChange({"State:/Network/Interface/en0/Link"});
    EXPECT_TRUE(seen.notifications.empty());
}

TEST(NetEventWatcherTest, StopOfAWatcherThatNeverStartedReturnsAtOnce) {
    FixtureMachine machine;
    testing::LogCapture log;
    auto watcher = std::make_shared<NetEventWatcher>(machine.net(), machine.preferences());
    const auto began = std::chrono::steady_clock::now();
    watcher->stopWatch();
    // Time alone would not expose a stop that gave up early, so the failure line is checked as
    // well.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
    EXPECT_FALSE(log.contains("Failed to stop the net event watcher."));
}

}  // namespace
}  // namespace macosnative
