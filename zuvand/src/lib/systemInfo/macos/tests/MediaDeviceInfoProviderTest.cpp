/*
 * Checks the media map against a recorded Mac registry and the path function against a table of
 * paths. The recording holds the awkward media on purpose useful here: one without a volume group,
 * a removable one, and two sharing a name. The path cases need no registry, as that function is
 * static.
 */
#include "src/lib/systemInfo/macos/MediaDeviceInfoProvider.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/ioregistry/RecordedRegistry.h"
#include "testing/TestName.h"

namespace {

using telemetry::macos::IORegistry;
using telemetry::macos::MediaDeviceInfoProvider;

// Uses EXPECT rather than ASSERT because ASSERT returns without a value, which a function with a
// result can't do.
std::shared_ptr<const IORegistry> MacRegistry() {
    std::string error;
    auto recorded = platform::ioregistry::RecordedRegistry::loadFile(MAC_REGISTRY, &error);
    EXPECT_TRUE(recorded) << error;
    return std::make_shared<IORegistry>(recorded);
}

TEST(MediaDeviceInfoProvider, ReadsEveryMediumByBsdName) {
    const auto media = MediaDeviceInfoProvider(MacRegistry()).GetMediaDeviceInfo();
    // Counts names, not registry entries: the two media called "disk9" make one.
    EXPECT_EQ(media.size(), 9u);
    // at() throws for a name that is not there, which fails the test rather than adding an empty
    // record as [] would.
    const auto& container = media.at("disk3");
    EXPECT_TRUE(container.whole);
    EXPECT_FALSE(container.leaf || container.removable || container.ejectable);
    EXPECT_EQ(container.size, 494384795648u);
    EXPECT_EQ(media.at("disk3s1s1").volGroupMntFromName, "/dev/disk3s5");
    EXPECT_TRUE(media.at("disk3s1s1").leaf);
    // A medium without the property has empty text here.
    EXPECT_EQ(media.at("disk3s6").volGroupMntFromName, "");
    EXPECT_TRUE(media.at("disk4").removable && media.at("disk4").ejectable);
    // The later of two media with one name stays.
    EXPECT_EQ(media.at("disk9").size, 2u);
}

TEST(MediaDeviceInfoProvider, NoRegistryMeansNoMedia) {
    EXPECT_TRUE(MediaDeviceInfoProvider(nullptr).GetMediaDeviceInfo().empty());
}

struct PathCase {
    friend void PrintTo(const PathCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }
    const char* path;
    const char* disk;
};

class WholeDiskName : public ::testing::TestWithParam<PathCase> {};

TEST_P(WholeDiskName, OfADevicePath) {
    EXPECT_EQ(MediaDeviceInfoProvider::GenerateDeviceNameFromDevicePath(GetParam().path), GetParam().disk);
}

// "/dev/disk12s4" shows that all digits of the disk number are kept. "/dev/disk3s" fails for its
// last letter, "disk3s1" for the missing "/dev/", and "/dev/disk3S1" because the slice check minds
// case, although the pattern that cuts out the disk does not.
INSTANTIATE_TEST_SUITE_P(Paths, WholeDiskName,
                         ::testing::Values(PathCase{"/dev/disk3s1s1", "disk3"}, PathCase{"/dev/disk12s4", "disk12"},
                                           PathCase{"/dev/disk3s1", "disk3"}, PathCase{"/dev/disk3", ""},
                                           PathCase{"/dev/disk", ""}, PathCase{"/dev/disk3s", ""},
                                           PathCase{"/dev/sda1", ""}, PathCase{"disk3s1", ""},
                                           PathCase{"/dev/disk3S1", ""}, PathCase{"", ""}),
                         [](const auto& info) { return zv::testing::TestName(info.param.path); });

}  // namespace
