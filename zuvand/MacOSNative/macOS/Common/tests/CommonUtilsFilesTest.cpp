/*
 * Checks the CommonUtils functions that work on files: finding reports by suffix, caching path
 * lists, reading property list and bundle attributes, modification times, and cutting JSON blocks
 * out of text. The tests build their files in a temporary folder and capture the log, since much
 * of the contract is which failure logs at which level and which stays silent. Property lists are
 * mostly made by the platform's own serializer, with one assembled byte by byte to get a shape
 * that shares a single object many times. The parameterized suite at the end repeats the bundle
 * lookup with each kind of planted file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <mutex>
#include <tuple>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"
#include "platform/plist/PropertyListCodec.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyListFormat;
using platform::plist::PropertyValue;

class CommonUtilsFiles : public ::testing::Test {
protected:
    // The lines logged so far, with their levels.
    std::vector<std::pair<std::uint32_t, std::string>> Lines() const {
        std::vector<std::pair<std::uint32_t, std::string>> lines;
        for (const auto& line : log.lines()) {
            lines.emplace_back(line.level, line.text);
        }
        return lines;
    }

    std::string Plist(const PropertyValue& root, PropertyListFormat format = PropertyListFormat::Xml) {
        // The result is dereferenced unchecked, so a test must pass a root that the serializer can
        // write.
        return *platform::plist::serializePropertyList(root, format);
    }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
};

TEST_F(CommonUtilsFiles, GetFilesTakesPlainVisibleFilesBySuffix) {
    // Each name tests one rule. The hidden file and the .txt file are left out, while x.tips is
    // taken because "ips" is compared with the end of the name and no dot is required before it.
    for (const char* name : {"a.crash", "b.ips", "c.txt", ".hidden.crash", "x.tips"}) {
        folder.Write(std::string("reports/") + name, "");
    }
    // A folder whose name has a wanted suffix is still not a file and must not be listed.
    std::filesystem::create_directory(folder / "reports/d.crash");
    const std::string reports = (folder / "reports").string();
    // The folder that does not exist adds nothing and does not spoil the results of the other one.
    EXPECT_EQ(CommonUtils::getFiles({"crash", "ips"}, {reports, (folder / "missing").string()}),
              (std::vector<std::string>{reports + "/a.crash", reports + "/b.ips", reports + "/x.tips"}));
    // Without suffixes nothing matches; an empty list does not mean every file.
    EXPECT_TRUE(CommonUtils::getFiles({}, {reports}).empty());
}

TEST_F(CommonUtilsFiles, CachesRoundTripAndAnEmptyListChangesNothing) {
    const auto cache = folder / "not/yet/crash.plist";
    // Neither "not" nor "yet" exists, so caching has to create the parent folders. The paths are
    // deliberately out of alphabetical order to show that they are not sorted.
    CommonUtils::cacheStringArray({"/b", "/a"}, cache);
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), (std::vector<std::string>{"/b", "/a"}));
    // The first eight bytes identify a binary property list, version 00.
    EXPECT_EQ(folder.Read("not/yet/crash.plist").substr(0, 8), "bplist00");
    // Caching an empty list writes nothing, so the earlier two paths stay. A caller cannot clear a
    // cache this way.
    CommonUtils::cacheStringArray({}, cache);
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), (std::vector<std::string>{"/b", "/a"}));
    // Written whole by rename: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "not/yet"), {}), 1);
    // A file that does hold an empty array loads as an empty list, not as absent: absent is kept
    // for a cache that could not be read.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder.Write("empty.plist", Plist(PropertyValue(PropertyArray{})))),
              std::vector<std::string>{});
}

TEST_F(CommonUtilsFiles, ACacheReplacedWhileAReaderHoldsItStaysWholeForTheReader) {
    const auto cache = folder / "crash.plist";
    CommonUtils::cacheStringArray({"/first"}, cache);
    // The open descriptor keeps the first file alive after its name has gone to another file, so
    // the two can be compared.
    const int reader = open(cache.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    struct stat before {};
    fstat(reader, &before);
    CommonUtils::cacheStringArray({"/second", "/third"}, cache);
    struct stat now {};
    // stat goes by name and sees the new file, while fstat goes by descriptor and sees the old
    // one. The old inode number cannot be reused while the descriptor is open, so different
    // numbers prove that a new file was made.
    ASSERT_EQ(stat(cache.c_str(), &now), 0);
    // A new file took the name; the one the reader holds was never truncated or rewritten.
    EXPECT_NE(now.st_ino, before.st_ino);
    struct stat held {};
    fstat(reader, &held);
    EXPECT_EQ(held.st_size, before.st_size);
    close(reader);
    EXPECT_EQ(CommonUtils::loadCachedStringArray(cache), (std::vector<std::string>{"/second", "/third"}));
}

TEST_F(CommonUtilsFiles, LoadingAMissingOrWrongCacheAnswersAbsentWithItsLevel) {
    // A cache that does not exist yet is an ordinary state and logs at level 1. The three that
    // exist but do not hold a list of texts log at level 4.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "none.plist"), std::nullopt);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], std::make_pair(1u, "Cache file " + (folder / "none.plist").string() + " does not exist."));
    const auto dictionary =
        folder.Write("dict.plist", Plist(PropertyValue(PropertyDictionary{{"a", PropertyValue("b")}})));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(dictionary), std::nullopt);
    // One entry that is not text makes the whole cache absent; the good entry "a" is not returned
    // alone.
    const auto mixed =
        folder.Write("mixed.plist", Plist(PropertyValue(PropertyArray{PropertyValue("a"), PropertyValue::integer(1)})));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(mixed), std::nullopt);
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder.Write("junk.plist", "junk")), std::nullopt);
    // One line for the missing file and one for each of the three unusable ones. The loop starts
    // at 1 to pass over the first.
    ASSERT_EQ(Lines().size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(Lines()[i].first, 4u);
        EXPECT_TRUE(Lines()[i].second.starts_with("Failed to decode the data for error ")) << Lines()[i].second;
    }
}

TEST_F(CommonUtilsFiles, PlistAttributesAreTheRequestedKeysThatExist) {
    const auto file = folder.Write(
        "info.plist",
        Plist(PropertyValue(PropertyDictionary{{"name", PropertyValue("Foo")}, {"count", PropertyValue::integer(3)}}),
              PropertyListFormat::Binary));
    // Keys that are not in the file are left out instead of getting an empty value, and values
    // keep their own type, here the integer 3.
    const auto found = CommonUtils::getPlistAttributes({"count", "absent", "name"}, file);
    EXPECT_EQ(found, (PropertyDictionary{{"count", PropertyValue::integer(3)}, {"name", PropertyValue("Foo")}}));
    // A missing file is silent here, unlike a missing cache in loadCachedStringArray.
    EXPECT_TRUE(CommonUtils::getPlistAttributes({"a"}, folder / "missing").empty());
    EXPECT_TRUE(Lines().empty());

    // This file parses, but its root is not a dictionary, which logs at level 1. The unfinished
    // XML below does not parse at all and logs at level 4.
    const auto array = folder.Write("array.plist", Plist(PropertyValue(PropertyArray{})));
    EXPECT_TRUE(CommonUtils::getPlistAttributes({"a"}, array).empty());
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], std::make_pair(1u, "Plist file " + array.string() + " cannot be parsed to dictionary."));
    EXPECT_TRUE(CommonUtils::getPlistAttributes({"a"}, folder.Write("bad.plist", "<plist><dict>")).empty());
    EXPECT_EQ(Lines().at(1),
              std::make_pair(4u, "Failed to parse the plist data for " + (folder / "bad.plist").string()));
}

// A binary information list whose 1,600 array entries all name one text of 257 KiB: copied out
// at every reference it stood for 400 MiB.
std::string SharedTextInfoList() {
    // Writes a number with its highest byte first, as the binary format stores them.
    // bigEndian(1600, 2) gives the bytes 0x06 and 0x40, since 6 * 256 + 64 = 1600.
    const auto bigEndian = [](std::uint64_t value, int width) {
        std::string bytes;
        for (int at = width - 1; at >= 0; --at) {
            bytes += static_cast<char>((value >> (8 * at)) & 0xFF);
        }
        return bytes;
    };
    // 257 * 1024 is 263,168 bytes. Copied for 1,600 references that makes 421,068,800 bytes,
    // although the file stores the text once.
    const std::size_t length = 257 * 1024;
    std::string array = "\xaf\x11" + bigEndian(1600, 2);
    // Each reference is four bytes wide and names object 3, the long text.
    for (int reference = 0; reference < 1600; ++reference) {
        array += bigEndian(3, 4);
    }
    // References count these objects from 0: the dictionary, its key, the array and the text. The
    // dictionary names objects 1 and 2 as its key and value, so changing the order here means
    // changing the references too.
    const std::string objects[] = {"\xd1" + bigEndian(1, 4) + bigEndian(2, 4),
                                   "\x5f\x10\x0f"
                                   "CFBundleVersion",
                                   array, "\x5f\x12" + bigEndian(length, 4) + std::string(length, 'i')};
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        // The offset is taken before the object is appended, so it is where the object starts. The
        // first is 8, right behind the header.
        offsets += bigEndian(bytes.size(), 4);
        bytes += object;
    }
    const std::size_t table = bytes.size();
    // The offset table is followed by the 32-byte trailer: six zero bytes, the widths of an offset
    // and of a reference (4 each), then the object count 4, the root object 0 and the position of
    // the table in eight bytes each. A parser starts from this trailer, so these values must agree
    // with the objects above.
    return bytes + offsets + std::string(6, '\0') + "\x04\x04" + bigEndian(4, 8) + bigEndian(0, 8) +
           bigEndian(table, 8);
}

TEST_F(CommonUtilsFiles, AListThatExpandsPastItsBoundIsRefusedWithALine) {
    const auto file = folder.Write("shared.plist", SharedTextInfoList());
    EXPECT_TRUE(CommonUtils::getPlistAttributes({"CFBundleVersion"}, file).empty());
    // The general line comes first and the reason second. The file itself is under 300 KB, so the
    // second line is needed to show that its expansion was refused and not its size on disk.
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[0], std::make_pair(4u, "Failed to parse the plist data for " + file.string()));
    EXPECT_NE(Lines()[1].second.find("expands to more than"), std::string::npos) << Lines()[1].second;
}

TEST_F(CommonUtilsFiles, AppAttributesReadTheOutermostBundleWhateverTheFileNamesCase) {
    // The version is an integer on purpose. The answer is a map of texts, so a value that is not
    // text comes back as "", whereas a key that is not in the list at all is left out.
    const PropertyValue info(PropertyDictionary{{"CFBundleShortVersionString", PropertyValue("1.2")},
                                                {"CFBundleVersion", PropertyValue::integer(12)}});
    // Bundles on this machine's volumes spell it as the platform does: Info.plist.
    folder.Write("Applications/Foo.app/Contents/Info.plist", Plist(info));
    // Nothing is written at this path. The bundle is found from the text of the path, so the
    // executable need not exist.
    const std::string inside = (folder / "Applications/Foo.app/Contents/MacOS/Foo").string();
    EXPECT_EQ(CommonUtils::getAppAttributes({"CFBundleShortVersionString", "CFBundleVersion", "missing"}, inside),
              (std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", ""}}));
    // A requested key that is not text, here the boolean, is passed over and the others are still
    // answered.
    EXPECT_EQ(
        CommonUtils::getAppAttributesWith({PropertyValue("CFBundleShortVersionString"), PropertyValue(true)}, inside),
        (std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.2"}}));

    // Two nested bundles give different values for the same key, so the answer tells which list
    // was read. The outer one uses the lower-case spelling.
    folder.Write("Outer.app/Contents/info.plist",
                 Plist(PropertyValue(PropertyDictionary{{"k", PropertyValue("outer")}})));
    folder.Write("Outer.app/Contents/Inner.app/Contents/Info.plist",
                 Plist(PropertyValue(PropertyDictionary{{"k", PropertyValue("inner")}})));
    EXPECT_EQ(CommonUtils::getAppAttributes({"k"}, (folder / "Outer.app/Contents/Inner.app/x").string()).at("k"),
              "outer");
    // No component of this path is a bundle, so there is no list to look for and the answer is
    // empty.
    EXPECT_TRUE(CommonUtils::getAppAttributes({"k"}, (folder / "Applications/NoBundle/x").string()).empty());
}

TEST_F(CommonUtilsFiles, ModificationTimesAreTheItemsOwn) {
    const auto file = folder.Write("file", "x");
    // The first entry is the access time and the second the modification time. Their fractions
    // differ, so reading the wrong one would give .5 instead of .25, and .25 has an exact double
    // value.
    const timespec times[2] = {{1700000000, 500000000}, {1700000000, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(*CommonUtils::getFileModificationTimestamp(file), 1700000000.25);
    // The link's target does not exist. A lookup that followed the link would find nothing, so
    // having a time shows that it is the link's own.
    std::filesystem::create_symlink(folder / "gone", folder / "link");
    EXPECT_TRUE(CommonUtils::getFileModificationTimestamp(folder / "link").has_value());
    EXPECT_EQ(CommonUtils::getFileModificationTimestamp(folder / "gone"), std::nullopt);
}

TEST(CommonUtilsJson, BlocksAreTheTopLevelBraces) {
    EXPECT_EQ(CommonUtils::getJsonBlock("{\"a\":1}\n{\"b\":{\"c\":2}}"),
              (std::vector<std::string>{"{\"a\":1}", "{\"b\":{\"c\":2}}"}));
    // A closing brace before any opening one is ignored. The block runs from the first opening
    // brace to the one that balances it, so the inner {b} is part of it and gives no block of its
    // own.
    EXPECT_EQ(CommonUtils::getJsonBlock("x}{a{b}c}y"), (std::vector<std::string>{"{a{b}c}"}));
    // A block that is never closed is dropped rather than returned in part.
    EXPECT_TRUE(CommonUtils::getJsonBlock("{open").empty());
}

// A bundle lies in a folder its user can write: a planted information list, whatever its
// spelling, is skipped with its line, answers no attribute and holds no reader up.
class CommonUtilsPlanted : public CommonUtilsFiles,
                           public ::testing::WithParamInterface<testing::PlantedFiles::Kind> {};

// The planted item refers to a list that does hold the requested key, so a reader that followed it
// would answer "secret". An empty map therefore shows that the contents were not used.
TEST_P(CommonUtilsPlanted, APlantedInformationListIsSkipped) {
    testing::PlantedFiles planted(
        folder.Write("secret.plist",
                     Plist(PropertyValue(PropertyDictionary{{"NSHumanReadableCopyright", PropertyValue("secret")}}))),
        CommonUtils::kLargestPropertyList);
    // The first spelling is the exact name looked for and the second matches only when case is
    // ignored, so both ways of finding the list are covered.
    for (const char* spelling : {"Exact.app/Contents/info.plist", "Other.app/Contents/Info.plist"}) {
        SCOPED_TRACE(spelling);
        const auto plist = planted.plant(GetParam(), folder / spelling);
        // The parent of the list is the Contents folder, which makes this a path inside the same
        // bundle, as a caller would pass it.
        const std::string executable = (plist.parent_path() / "MacOS/x").string();
        std::map<std::string, std::string> attributes;
        // Answers false if the lookup does not finish in time, so a planted item that blocks its
        // reader fails here.
        EXPECT_TRUE(planted.runWithin(
            [&] { attributes = CommonUtils::getAppAttributes({"NSHumanReadableCopyright"}, executable); }));
        EXPECT_TRUE(attributes.empty());
        EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(GetParam(), plist)));
    }
}

// Makes one test for each kind that PlantedFiles lists, so a kind added there is covered here
// without a change. The test's suffix comes from nameOf.
INSTANTIATE_TEST_SUITE_P(Kinds, CommonUtilsPlanted, ::testing::ValuesIn(testing::PlantedFiles::kinds()),
                         [](const auto& info) { return testing::PlantedFiles::nameOf(info.param); });

}  // namespace
}  // namespace macosnative
