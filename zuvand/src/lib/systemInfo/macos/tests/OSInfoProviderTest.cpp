#include "src/lib/systemInfo/macos/OSInfoProvider.h"

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace {

using telemetry::macos::OSInfoProvider;

std::string VersionPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

struct VersionCase {
    const char* entries;
    const char* name;
    const char* version;
    const char* major;
    const char* minor;
};

class OSInfoFromFile : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OSInfoFromFile, SplitsTheVersionAtItsDots) {
    zv::testing::TempFolder folder;
    const auto file = folder.Write("SystemVersion.plist", VersionPlist(GetParam().entries));
    const auto os = OSInfoProvider(file).GetOSInfo();
    EXPECT_EQ(os.name, GetParam().name);
    EXPECT_EQ(os.version, GetParam().version);
    EXPECT_EQ(os.majorVersion, GetParam().major);
    EXPECT_EQ(os.minorVersion, GetParam().minor);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OSInfoFromFile,
    ::testing::Values(
        VersionCase{"<key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>14.2.1</string>",
                    "macOS", "14.2.1", "14", "2"},
        VersionCase{"<key>ProductName</key><string>macOS</string><key>ProductVersion</key><string>14</string>", "macOS",
                    "14", "14", "0"},
        VersionCase{"<key>ProductVersion</key><string>10.15</string>", "", "10.15", "10", "15"},
        VersionCase{"<key>ProductName</key><string>Mac OS X</string>", "Mac OS X", "", "0", "0"},
        VersionCase{"<key>ProductVersion</key><integer>14</integer>", "", "", "0", "0"}));

TEST(OSInfoProvider, AMissingOrForeignFileGivesTheDefaults) {
    zv::testing::TempFolder folder;
    const auto array = folder.Write("array.plist", "<plist version=\"1.0\"><array/></plist>");
    const auto junk = folder.Write("junk.plist", "not a property list");
    for (const auto& file : {folder / "absent.plist", array, junk}) {
        const auto os = OSInfoProvider(file).GetOSInfo();
        EXPECT_EQ(os.name, "") << file;
        EXPECT_EQ(os.version, "");
        EXPECT_EQ(os.majorVersion, "0");
        EXPECT_EQ(os.minorVersion, "0");
    }
}

}  // namespace
