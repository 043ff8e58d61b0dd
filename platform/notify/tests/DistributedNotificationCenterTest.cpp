#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/notify/DistributedNotificationCenter.h"
#include "testing/Eventually.h"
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

}  // namespace
}  // namespace platform::notify
