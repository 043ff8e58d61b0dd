// The name and version of prepared os-release files.
#include "platform/host/OsRelease.h"

#include <gtest/gtest.h>

#include <ostream>

#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace platform::host {
namespace {

// One os-release text and what it must yield; what labels the case in failure output and supplies
// its test name.
struct ReleaseCase {
    // GoogleTest finds this friend through the argument's type and prints the label instead of the
    // struct's raw bytes.
    friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.what; }
    const char* what;
    const char* text;
    const char* name;
    const char* versionId;
};

class OsReleaseFile : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(OsReleaseFile, NameAndVersionAsTheDistributionStatesThem) {
    zv::testing::TempFolder folder;
    // Write's result serves as the path to read, so the file is in place before the reader opens
    // it.
    const auto release = readOsRelease(folder.Write("os-release", GetParam().text));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->name, GetParam().name);
    EXPECT_EQ(release->versionId, GetParam().versionId);
}

// The cases cover both defaults, "Linux" for a missing name and empty text for a missing version.
// In the case of keys that begin alike, VERSION_ID_LIKE=9 must not count as a version, so the
// expected version is empty. GoogleTest allows no blanks in test names, hence the labels pass
// through TestName.
INSTANTIATE_TEST_SUITE_P(
    Files, OsReleaseFile,
    ::testing::Values(
        ReleaseCase{"debian",
                    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                    "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
                    "Debian GNU/Linux", "12"},
        ReleaseCase{"unquoted and single quoted", "NAME=Fedora\nVERSION_ID='40'\n", "Fedora", "40"},
        ReleaseCase{"escapes in double quotes", "NAME=\"The \\\"Best\\\" OS\"\nVERSION_ID=\"1.2.3\"\n",
                    "The \"Best\" OS", "1.2.3"},
        ReleaseCase{"rolling release without a version", "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux", ""},
        ReleaseCase{"no name", "VERSION_ID=22.04\n", "Linux", "22.04"},
        ReleaseCase{"keys that only begin alike", "NAME_EXTRA=x\nVERSION_ID_LIKE=9\nNAME=Real\n", "Real", ""},
        ReleaseCase{"blanks and comments", "# a comment\n\n  NAME=Spaced  \r\nVERSION_ID=7\r\n", "Spaced", "7"}),
    [](const auto& info) { return zv::testing::TestName(info.param.what); });

// An absent file yields no record at all, unlike a readable file without the keys, which yields
// the defaults.
TEST(OsRelease, AFileThatCannotBeReadGivesNothing) {
    zv::testing::TempFolder folder;
    EXPECT_FALSE(readOsRelease(folder / "absent"));
}

}  // namespace
}  // namespace platform::host
