#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/ReportText.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

TEST(ReportText, ReadsUtf8FilesAndRefusesTheRest) {
    zv::testing::TempFolder folder;
    EXPECT_EQ(ReportText::read(folder.Write("a.crash", "Path: /x\n\xc3\xa9\n").string()), "Path: /x\n\xc3\xa9\n");
    EXPECT_EQ(ReportText::read(folder.Write("empty.crash", "").string()), "");
    EXPECT_EQ(ReportText::read(folder.Write("latin1.crash", "caf\xe9\n").string()), std::nullopt);
    EXPECT_EQ(ReportText::read((folder / "missing.crash").string()), std::nullopt);
    std::filesystem::create_directories(folder / "folder.crash");
    EXPECT_EQ(ReportText::read((folder / "folder.crash").string()), std::nullopt);
    const std::string large(200000, 'x');
    EXPECT_EQ(ReportText::read(folder.Write("large.crash", large).string()), large);
}

TEST(ReportText, SplitsLinesAtEveryLineBreakAndTrims) {
    std::vector<std::string> lines;
    ReportText::forEachLine("a\r\n b \rc\n\nd", [&](std::string_view line) {
        lines.emplace_back(ReportText::trimmed(line));
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "", "d"}));
    lines.clear();
    ReportText::forEachLine("a\nb\nc\n", [&](std::string_view line) {
        lines.emplace_back(line);
        return line != "b";
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReportText::trimmed(" \t\r\n"), "");
}

TEST(CommonUtilsUsers, HomeDirectoriesComeFromThePasswordFile) {
    zv::testing::TempFolder folder;
    const auto passwd = folder.Write("passwd",
                                     "root:x:0:0:root:/root:/bin/sh\n"
                                     "ann:x:1000:1000:Ann:/home/ann:/bin/sh\n"
                                     "nohome:x:1001:1001:No Home::/bin/sh\n");
    EXPECT_EQ(CommonUtils::homeDirectory("ann", passwd), "/home/ann");
    EXPECT_EQ(CommonUtils::homeDirectory("root", passwd), "/root");
    EXPECT_EQ(CommonUtils::homeDirectory("nohome", passwd), std::nullopt);
    EXPECT_EQ(CommonUtils::homeDirectory("bob", passwd), std::nullopt);
    EXPECT_EQ(CommonUtils::homeDirectory("ann", folder / "missing"), std::nullopt);
}

}  // namespace
}  // namespace macosnative
