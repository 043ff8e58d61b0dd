#include "src/lib/systemInfo/macos/OSInfoProvider.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace {

using telemetry::macos::OSInfoProvider;

std::string VersionPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

struct VersionCase {
    friend void PrintTo(const VersionCase& c, std::ostream* out) {
        *out << "name \"" << c.name << "\", version \"" << c.version << '"';
    }
    const char* entries;
    const char* name;
    const char* version;
    const char* major;
    const char* minor;
};

class OSInfoFromFile : public ::testing::TestWithParam<VersionCase> {};

// The name and version the file gives: "MacOSVersion14Dot2Dot1", "NoNameNoVersion".
std::string CaseName(const VersionCase& c) {
    std::string version;
    for (const char* p = c.version; *p != '\0'; ++p) {
        version += *p == '.' ? std::string(" dot ") : std::string(1, *p);
    }
    return zv::testing::TestName(std::string(*c.name != '\0' ? c.name : "no name") +
                                 (version.empty() ? " no version" : " version " + version));
}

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
        VersionCase{"<key>ProductVersion</key><integer>14</integer>", "", "", "0", "0"}),
    [](const auto& info) { return CaseName(info.param); });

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
