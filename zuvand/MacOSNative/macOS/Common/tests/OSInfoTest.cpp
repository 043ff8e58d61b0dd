// The operating-system record from system version property lists written in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/OSInfoGenerator.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "platform/plist/PropertyListCodec.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace macosnative {
namespace {

// The entries are inserted as they are, so they must already be XML elements; an empty string
// gives a valid list with an empty dictionary.
std::string versionPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
}
// The version is not escaped, so it must not contain markup characters; spaces and line breaks
// pass into the element unchanged.
std::string versionEntry(const std::string& version) {
    return "<key>ProductVersion</key><string>" + version + "</string>";
}

// Gives each test an empty folder and a log capture. Neither file exists until a test writes it,
// which is how the tests choose between a system version list, an os-release and nothing at all.
class OSInfo : public ::testing::Test {
protected:
    void write(const std::string& bytes) const { folder.Write("SystemVersion.plist", bytes); }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
    // Built from folder, so it must be declared after it: members are initialized in declaration
    // order.
    const std::filesystem::path path = folder / "SystemVersion.plist";
    const std::filesystem::path osRelease = folder / "os-release";
};

TEST_F(OSInfo, nameVersionAndNumbersFillTheRecord) {
    write(versionPlist("<key>ProductName</key><string>macOS</string>" + versionEntry("14.2.1")));
    OSInfoGenerator generator(path);
    os_info_t info;
    // Filled with a non-zero pattern so that a field the generator leaves unwritten, or text
    // without a terminator, shows up in the checks.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(generator.getOSInfo(&info));
    EXPECT_STREQ(info.name, "macOS");
    EXPECT_STREQ(info.version, "14.2.1");
    EXPECT_EQ(info.major, 14u);
    // The third piece of 14.2.1 has no number of its own and survives only in the version text.
    EXPECT_EQ(info.minor, 2u);
    EXPECT_EQ(info.name[255], '\0');
    EXPECT_TRUE(log.takeLeveled().empty());
}

TEST_F(OSInfo, versionPiecesAreReadOneByOne) {
    struct Case {
        const char* version;
        std::uint32_t major;
        std::uint32_t minor;
    };
    // Each case on a fresh generator, whose numbers start at 0.
    const Case cases[] = {
        {"15", 15, 0},      {"10. 15", 10, 15},        {"10.x", 10, 0},
        {"10..15", 10, 15}, {"4294967296.1", 0, 1},    {"+11.+3", 11, 3},
        {"...", 0, 0},      {" 12 \n.\t7\n.9", 12, 7}, {"4294967295.-1", 4294967295u, 0},
        {"1e3.2", 0, 2},
    };
    // Empty pieces are skipped, so 10..15 gives 10 and 15. A piece that is not a valid number
    // still uses up its place: 1e3.2 gives 0 and 2, not 2 and 0. Surrounding white space and a
    // plus sign are accepted, while -1 and 4294967296, one past the 32-bit maximum, leave 0.
    for (const auto& each : cases) {
        write(versionPlist(versionEntry(each.version)));
        OSInfoGenerator generator(path);
        os_info_t info{};
        ASSERT_TRUE(generator.getOSInfo(&info)) << each.version;
        EXPECT_EQ(info.major, each.major) << each.version;
        EXPECT_EQ(info.minor, each.minor) << each.version;
        // The text is kept exactly as written, white space included, even where its pieces gave no
        // number.
        EXPECT_STREQ(info.version, each.version);
    }
}

TEST_F(OSInfo, missingOrWronglyTypedValuesKeepOrClearWhatTheyShould) {
    // One generator serves the whole test, because the values carried from one read to the next
    // are held in it.
    OSInfoGenerator generator(path);
    os_info_t info{};
    write(versionPlist("<key>ProductName</key><string>macOS</string>" + versionEntry("14.2")));
    ASSERT_TRUE(generator.getOSInfo(&info));

    // One piece: only the major number changes.
    write(versionPlist(versionEntry("15")));
    ASSERT_TRUE(generator.getOSInfo(&info));
    EXPECT_STREQ(info.name, "macOS");
    EXPECT_EQ(info.major, 15u);
    EXPECT_EQ(info.minor, 2u);

    // A number where a text belongs: the empty version, the numbers as they were.
    write(versionPlist("<key>ProductVersion</key><integer>16</integer><key>ProductName</key><true/>"));
    // A key that is present with the wrong type clears its text, unlike a missing key. The major
    // number stays 15, so the integer 16 is not taken as a version.
    ASSERT_TRUE(generator.getOSInfo(&info));
    EXPECT_STREQ(info.version, "");
    EXPECT_STREQ(info.name, "");
    EXPECT_EQ(info.major, 15u);
    EXPECT_EQ(info.minor, 2u);

    // Neither key: everything as the earlier call left it.
    write(versionPlist(versionEntry("13.6")));
    ASSERT_TRUE(generator.getOSInfo(&info));
    write(versionPlist(""));
    // A new zeroed record, so 13.6 can only come from what the generator remembers and not from
    // the caller's earlier record.
    os_info_t fresh{};
    ASSERT_TRUE(generator.getOSInfo(&fresh));
    EXPECT_STREQ(fresh.version, "13.6");
    EXPECT_EQ(fresh.major, 13u);
    EXPECT_EQ(fresh.minor, 6u);
    EXPECT_TRUE(log.takeLeveled().empty());
}

TEST_F(OSInfo, aBinaryPropertyListReadsAlike) {
    platform::plist::PropertyDictionary entries;
    entries.set("ProductName", platform::plist::PropertyValue("Ubuntu"));
    entries.set("ProductVersion", platform::plist::PropertyValue("24.04"));
    const auto binary = platform::plist::serializePropertyList(platform::plist::PropertyValue(entries),
                                                               platform::plist::PropertyListFormat::Binary);
    ASSERT_TRUE(binary);
    write(*binary);
    OSInfoGenerator generator(path);
    os_info_t info{};
    ASSERT_TRUE(generator.getOSInfo(&info));
    EXPECT_STREQ(info.name, "Ubuntu");
    EXPECT_EQ(info.major, 24u);
    // The piece 04 reads as 4; the leading zero remains only in the version text.
    EXPECT_EQ(info.minor, 4u);
}

TEST_F(OSInfo, aLongNameIsCutTo255Bytes) {
    // Longer than the name field can hold, so the copy has to stop at 255 bytes and leave room for
    // the terminator.
    const std::string name(300, 'n');
    write(versionPlist("<key>ProductName</key><string>" + name + "</string>"));
    OSInfoGenerator generator(path);
    os_info_t info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(generator.getOSInfo(&info));
    // With the pattern fill above, a missing terminator would make this string run past 255 bytes
    // and fail the comparison.
    EXPECT_EQ(std::string(info.name), name.substr(0, 255));
}

TEST_F(OSInfo, unreadableListsFailWithTheRecordUntouched) {
    const std::string p = path.string();
    // Captured lines start with the level number, here 4 for error, followed by a space and the
    // message.
    const std::string failed = "4 Error: Failed to generate the OS info.";
    struct Case {
        const char* bytes;  // null: no file
        std::string line;
    };
    const Case cases[] = {
        {nullptr, "1 The system servion plist " + p + " does not exist."},
        {"", "1 Cannot load the plist file " + p},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
         "1 Error reading plist file " + p + "."},
    };
    for (const auto& each : cases) {
        // Clears the previous case's file, so that the null case really meets a missing one;
        // removing a file that does not exist is no error.
        std::filesystem::remove(path);
        if (each.bytes) {
            write(each.bytes);
        }
        // The os-release path is passed although no such file is written. Without it the missing
        // list could be made up for by the machine's own os-release, and the call would succeed.
        OSInfoGenerator generator(path, osRelease);
        os_info_t info;
        std::memset(&info, 0x5a, sizeof info);
        os_info_t before;
        std::memcpy(&before, &info, sizeof info);
        EXPECT_FALSE(generator.getOSInfo(&info));
        // Compares the whole record byte by byte, so even a partial write before the failure would
        // be noticed.
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        // Exact equality in every round also needs takeLeveled to drain the capture; otherwise
        // lines of the earlier cases would pile up.
        EXPECT_EQ(log.takeLeveled(), (std::vector<std::string>{each.line, failed}));
    }

    write("not a property list at all");
    OSInfoGenerator generator(path, osRelease);
    os_info_t info{};
    EXPECT_FALSE(generator.getOSInfo(&info));
    const auto logged = log.takeLeveled();
    ASSERT_EQ(logged.size(), 2u);
    // Only the start of the line and its format part are compared, leaving the parser's own
    // wording in between free to differ.
    EXPECT_EQ(logged[0].rfind("1 Error reading plist: ", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find(", format: 100"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[1], failed);
}

TEST_F(OSInfo, aFailedReadKeepsTheEarlierValues) {
    write(versionPlist("<key>ProductName</key><string>macOS</string>" + versionEntry("14.2")));
    OSInfoGenerator generator(path);
    os_info_t info{};
    ASSERT_TRUE(generator.getOSInfo(&info));
    write("garbage");
    EXPECT_FALSE(generator.getOSInfo(&info));
    // An empty dictionary changes nothing, so this read reveals what the generator still holds:
    // macOS and 14.2 from before the failed read.
    write(versionPlist(""));
    os_info_t again{};
    ASSERT_TRUE(generator.getOSInfo(&again));
    EXPECT_STREQ(again.name, "macOS");
    EXPECT_EQ(again.minor, 2u);
}

// One os-release text with the record expected from it; name only labels the case.
struct ReleaseCase {
    const char* name;
    const char* osRelease;
    const char* osName;
    const char* version;
    std::uint32_t major;
    std::uint32_t minor;
};

// Lets gtest print a failing case by its label instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ReleaseCase& c) {
    return out << c.name;
}

class OSInfoFromOsRelease : public OSInfo, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(OSInfoFromOsRelease, WithoutTheSystemVersionListTheOsReleaseFillsTheRecord) {
    // Only the os-release is written, so the system version list at path is missing and the
    // fallback is used.
    folder.Write("os-release", GetParam().osRelease);
    OSInfoGenerator generator(path, osRelease);
    os_info_t info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(generator.getOSInfo(&info));
    EXPECT_STREQ(info.name, GetParam().osName);
    EXPECT_STREQ(info.version, GetParam().version);
    EXPECT_EQ(info.major, GetParam().major);
    EXPECT_EQ(info.minor, GetParam().minor);
    // A missing list is not logged when the os-release can stand in for it.
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>());
}

// The last two cases cover absent keys: no VERSION_ID gives an empty version and zeros, and no
// NAME gives Linux. Unquoted values are read too, so 3.19.1 yields 3 and 19. Labels contain
// spaces, which gtest does not allow in test names, hence the conversion.
INSTANTIATE_TEST_SUITE_P(
    Releases, OSInfoFromOsRelease,
    ::testing::Values(
        ReleaseCase{"Debian",
                    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                    "Debian GNU/Linux", "12", 12, 0},
        ReleaseCase{"Ubuntu", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\n", "Ubuntu", "22.04", 22, 4},
        ReleaseCase{"a rolling release without a version", "NAME=\"Arch Linux\"\nID=arch\n", "Arch Linux", "", 0, 0},
        ReleaseCase{"a file without a name", "VERSION_ID=3.19.1\n", "Linux", "3.19.1", 3, 19}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

// Both files exist and disagree, 14 against 12, so the major number shows which one was read.
TEST_F(OSInfo, theSystemVersionListWinsOverTheOsRelease) {
    write(versionPlist("<key>ProductName</key><string>macOS</string>" + versionEntry("14.2")));
    folder.Write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    OSInfoGenerator generator(path, osRelease);
    os_info_t info{};
    ASSERT_TRUE(generator.getOSInfo(&info));
    EXPECT_STREQ(info.name, "macOS");
    EXPECT_EQ(info.major, 14u);
}

TEST_F(OSInfo, theMachinesOwnRecordIsFilledWhereNoSystemVersionListExists) {
    os_info_t info{};
    // With one argument the generator falls back on the machine's own /etc/os-release, so the test
    // needs that file and can only expect some non-empty name.
    ASSERT_TRUE(OSInfoGenerator(path).getOSInfo(&info)) << "this machine has no /etc/os-release";
    EXPECT_NE(std::string(info.name), "");
}

}  // namespace
}  // namespace macosnative
