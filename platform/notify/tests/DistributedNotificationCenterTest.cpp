#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/dispatch/Sync.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace platform::notify {
namespace {

class DistributedNotificationCenterTest : public ::testing::Test {
protected:
    std::unique_ptr<DistributedNotificationCenter> Start(DistributedNotificationCenter::PosterCheck check) {
        auto center = std::make_unique<DistributedNotificationCenter>(socket, std::move(check), queue);
        center->addObserver("Name", "object", [this](const Notification& notification) {
            std::lock_guard guard(mutex);
            received.push_back(notification);
        });
        EXPECT_FALSE(center->start());
        return center;
    }
    std::vector<Notification> Received() {
        std::lock_guard guard(mutex);
        return received;
    }

    zv::testing::TempFolder folder;
    std::filesystem::path socket = folder / "center";
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("deliveries");
    std::mutex mutex;
    std::vector<Notification> received;
};

TEST_F(DistributedNotificationCenterTest, DeliversToTheObserversOfTheNameAndObject) {
    auto center = Start([](std::uint32_t uid) { return uid == ::geteuid(); });
    plist::PropertyDictionary info;
    info.set("events", plist::PropertyValue(plist::PropertyArray{}));
    ASSERT_FALSE(postDistributedNotification(socket, "Other", "object", std::nullopt));
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "other", std::nullopt));
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", plist::PropertyValue(info)));
    ASSERT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }));
    const auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].posterUid, ::geteuid());
    EXPECT_EQ(*got[0].userInfo, plist::PropertyValue(info));
}

TEST_F(DistributedNotificationCenterTest, APosterTheRuleRefusesIsDropped) {
    std::atomic<int> asked{0};
    std::atomic<std::uint32_t> seen{0};
    auto center = Start([&](std::uint32_t uid) {
        seen = uid;
        ++asked;
        return uid == 0;
    });
    // A poster of another user: the kernel's record of the connection says so. The folder is
    // opened to other users (0755), as the center's real folder is, so the rule is what refuses.
    namespace fs = std::filesystem;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const auto outcome = zv::testing::RunInChild([&] {
        if (::setuid(65534) != 0) {
            std::_Exit(3);
        }
        std::_Exit(postDistributedNotification(socket, "Name", "object", std::nullopt) ? 4 : 0);
    });
    ASSERT_TRUE(zv::testing::Eventually([&] { return asked == 1; }));
    EXPECT_EQ(seen.load(), 65534u);
    // Posted after the refused one and delivered, so the refused one would have come first.
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    ASSERT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }));
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].posterUid, 0u);
    EXPECT_NE(outcome.exitCode, 3);
}

TEST_F(DistributedNotificationCenterTest, AnObserverRemovedHearsNothing) {
    auto center = std::make_unique<DistributedNotificationCenter>(
        socket, [](std::uint32_t) { return true; }, queue);
    std::atomic<int> calls{0};
    const auto id = center->addObserver("Name", "object", [&](const Notification&) { ++calls; });
    ASSERT_FALSE(center->start());
    center->removeObserver(id);
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    center.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(DistributedNotificationCenterTest, ADeliveryQueuedWhenTheCenterEndsIsDropped) {
    auto center = Start([](std::uint32_t) { return true; });
    zv::testing::Gate release;
    queue->async([&] { release.WaitOpen(); });
    // Read and queued behind the gate once the post returns: the center closes only after that.
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    center.reset();
    release.Open();
    ASSERT_FALSE(dispatch::syncOn(*queue, [] {}));
    EXPECT_TRUE(Received().empty());
}

TEST(NotificationMessageTest, RoundTripsAndRefusesWhatIsNotANamedNotification) {
    plist::PropertyDictionary info;
    info.set("events", plist::PropertyValue(plist::PropertyArray{}));
    const auto bytes = encodeNotificationMessage("Name", "object", plist::PropertyValue(info));
    ASSERT_TRUE(bytes);
    const auto decoded = decodeNotificationMessage(*bytes, 501);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "Name");
    EXPECT_EQ(decoded->object, "object");
    EXPECT_EQ(*decoded->userInfo, plist::PropertyValue(info));
    EXPECT_EQ(decoded->posterUid, 501u);

    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (const std::string& refused : {
             std::string("not a property list"),
             head + "<array><string>Name</string></array></plist>",
             head + "<dict><key>name</key><integer>1</integer><key>object</key><string>o</string></dict></plist>",
             head + "<dict><key>name</key><string>Name</string></dict></plist>",
         }) {
        EXPECT_FALSE(decodeNotificationMessage(refused, 0)) << refused;
    }
    const auto bare =
        decodeNotificationMessage(head +
                                      "<dict><key>name</key><string>N</string><key>object</key><string>o</string>"
                                      "</dict></plist>",
                                  0);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->userInfo);
}

}  // namespace
}  // namespace platform::notify
