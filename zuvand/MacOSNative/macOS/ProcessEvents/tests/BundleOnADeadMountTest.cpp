// A program in a bundle on a user's FUSE mount that never answers: its start holds no other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "MacOSNative/macOS/ProcessEvents/BundleAttributes.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

TEST(BundleOnADeadMount, IsNotAskedAndHoldsNoOtherStart) {
    zv::testing::TempFolder folder;
    std::string error;
    auto dead = platform::mounts::testing::TestFuseMount::mount(folder / "dead", std::nullopt, &error);
    ASSERT_TRUE(dead) << error;
    folder.Write("Live.app/Contents/Info.plist",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                 "<string>2.0</string></dict></plist>");
    BundleAttributes bundles(std::chrono::seconds(10));
    for (int start = 0; start < 3; ++start) {
        EXPECT_FALSE(bundles.of((folder / "dead/Dead.app/Contents/MacOS/Dead").string()).shortVersion);
        EXPECT_EQ(bundles.of((folder / "Live.app/Contents/MacOS/Live").string()).shortVersion, "2.0");
    }
    EXPECT_EQ(dead->requestsTaken(), 0u);
}

}  // namespace
}  // namespace macosnative
