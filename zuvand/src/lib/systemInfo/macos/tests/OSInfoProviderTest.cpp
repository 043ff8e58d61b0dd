/*
 * Checks where OSInfoProvider takes the name and version from and how it splits the version. One
 * table of cases varies the property list's entries, another varies which of the two files can be
 * read, and a plain test covers the case where neither can. Files are written to a temporary
 * folder and passed by path, and all tests compare through ExpectOSInfo.
 */
#include "src/lib/systemInfo/macos/OSInfoProvider.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace {

using telemetry::macos::OSInfoProvider;

// The entries go in as raw XML, so a case can leave out a key or give it a value of another type.
std::string VersionPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

// Failures are reported at the lines below, so a caller that loops has to add a trace to tell its
// rounds apart.
void ExpectOSInfo(const telemetry::macos::OSInfo& os, const char* name, const char* version, const char* major,
                  const char* minor) {
    EXPECT_EQ(os.name, name);
    EXPECT_EQ(os.version, version);
    EXPECT_EQ(os.majorVersion, major);
    EXPECT_EQ(os.minorVersion, minor);
}

struct VersionCase {
    friend void PrintTo(const VersionCase& c, std::ostream* out) {
        *out << "name \"" << c.name << "\", version \"" << c.version << '"';
    }
    // The keys and values inside the property list's dictionary; the four fields after it are the
    // expected answer.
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
        // Test names may hold only letters, digits and underscores, so a dot is spelt out:
        // "14.2.1" becomes "14 dot 2 dot 1", which also keeps it distinct from a version without
        // dots.
        version += *p == '.' ? std::string(" dot ") : std::string(1, *p);
    }
    // Cases without a name or version still need a name of their own, as an empty one is not
    // allowed.
    return zv::testing::TestName(std::string(*c.name != '\0' ? c.name : "no name") +
                                 (version.empty() ? " no version" : " version " + version));
}

TEST_P(OSInfoFromFile, SplitsTheVersionAtItsDots) {
    zv::testing::TempFolder folder;
    const auto file = folder.Write("SystemVersion.plist", VersionPlist(GetParam().entries));
    // The os-release path is left at its default. It is not read, because every case writes a
    // dictionary, and the running system's own name can't slip into the result.
    ExpectOSInfo(OSInfoProvider(file).GetOSInfo(), GetParam().name, GetParam().version, GetParam().major,
                 GetParam().minor);
}

// "14" has no dot, so its minor stays "0". The version given as the integer 14 is not text, so it
// counts as missing: the version stays empty and both numbers stay "0".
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

TEST(OSInfoProvider, AMissingOrForeignFileWithoutAnOsReleaseGivesTheDefaults) {
    zv::testing::TempFolder folder;
    // This one parses as a property list, but its root is an array, so it fails at the dictionary
    // check and not at the parser as the junk does.
    const auto array = folder.Write("array.plist", "<plist version=\"1.0\"><array/></plist>");
    const auto junk = folder.Write("junk.plist", "not a property list");
    for (const auto& file : {folder / "absent.plist", array, junk}) {
        // Names the file in a failure message, since all three rounds share the same checks.
        SCOPED_TRACE(file);
        // The second path must be given and absent; the default would let the running system's
        // os-release fill the record.
        ExpectOSInfo(OSInfoProvider(file, folder / "absent-os-release").GetOSInfo(), "", "", "0", "0");
    }
}

// Describes both input files and the expected record; what names the case.
struct ReleaseCase {
    friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.what; }
    const char* what;
    const char* systemVersion;  // null: no property list
    const char* osRelease;
    const char* name;
    const char* version;
    const char* major;
    const char* minor;
};

class OSInfoWithOsRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(OSInfoWithOsRelease, ThePropertyListFirstThenTheOsRelease) {
    zv::testing::TempFolder folder;
    // Without this write the file does not exist, so opening it fails and the fallback is taken.
    if (GetParam().systemVersion)
        folder.Write("SystemVersion.plist", GetParam().systemVersion);
    // Written in every case, so the case with a good property list proves that it wins over a
    // readable os-release.
    const auto release = folder.Write("os-release", GetParam().osRelease);
    ExpectOSInfo(OSInfoProvider(folder / "SystemVersion.plist", release).GetOSInfo(), GetParam().name,
                 GetParam().version, GetParam().major, GetParam().minor);
}

// "22.04" gives the minor "04" with its zero, as the parts stay text. The release without
// VERSION_ID keeps its name and the default numbers. The foreign property list exists but does not
// parse, and the answer comes wholly from os-release, just as if the file were absent.
INSTANTIATE_TEST_SUITE_P(
    Sources, OSInfoWithOsRelease,
    ::testing::Values(ReleaseCase{"no property list", nullptr, "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                                  "Debian GNU/Linux", "12", "12", "0"},
                      ReleaseCase{"no property list two part version", nullptr, "NAME=Ubuntu\nVERSION_ID=\"22.04\"\n",
                                  "Ubuntu", "22.04", "22", "04"},
                      ReleaseCase{"no property list rolling release", nullptr, "NAME=\"Arch Linux\"\n", "Arch Linux",
                                  "", "0", "0"},
                      ReleaseCase{"property list first",
                                  "<plist version=\"1.0\"><dict><key>ProductName</key><string>macOS</string>"
                                  "<key>ProductVersion</key><string>14.2.1</string></dict></plist>",
                                  "NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", "macOS", "14.2.1", "14", "2"},
                      ReleaseCase{"foreign property list", "not a property list", "NAME=Ubuntu\nVERSION_ID=24.10\n",
                                  "Ubuntu", "24.10", "24", "10"}),
    [](const auto& info) { return zv::testing::TestName(info.param.what); });

}  // namespace
