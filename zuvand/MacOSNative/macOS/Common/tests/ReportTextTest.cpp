/*
 * Checks how report files are read, split into lines and trimmed, and how home directories are
 * found in a password file. Splitting is tested twice: on short texts with the lines written out,
 * and on long ones against a plain byte-by-byte splitter that serves as the reference. Files are
 * written to a temporary folder, so no result depends on the host's reports or accounts.
 */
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
    // An empty file is a readable report with no text, which differs from the absent result for a
    // file that cannot be read.
    EXPECT_EQ(ReportText::read(folder.Write("empty.crash", "").string()), "");
    // A lone 0xE9 byte is not valid UTF-8, and one such byte refuses the whole file.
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
    // Returning false ends the walk after the current line: b is still handed over, c is not.
    ReportText::forEachLine("a\nb\nc\n", [&](std::string_view line) {
        lines.emplace_back(line);
        return line != "b";
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReportText::trimmed(" \t\r\n"), "");
}

// Line by line, a break at a time: what forEachLine must give for any text.
std::vector<std::string> SplitByHand(const std::string& text) {
    // Starts with one line, so an empty text gives one empty line and a text ending in a break
    // gives an empty last line.
    std::vector<std::string> lines(1);
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' || text[at] == '\r') {
            // Steps over the line feed of a pair, so that "\r\n" counts as one break. The bound
            // check covers a carriage return as the last byte.
            at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 1 : 0;
            lines.emplace_back();
        } else {
            lines.back() += text[at];
        }
    }
    return lines;
}

// Carriage returns far apart, close together and at the very end of long texts.
TEST(ReportText, SplitsLongTextsAsLineByLine) {
    const std::string kBreaks[] = {"\n", "\r\n", "\r"};
    for (std::size_t gap : {1u, 7u, 300u, 5000u, 20000u}) {
        for (const auto& last : {std::string(), std::string("\r"), std::string("tail")}) {
            std::string text;
            for (std::size_t line = 0; text.size() < 60000; ++line) {
                text += std::string(line % 97, 'x') + kBreaks[line % gap == 0 ? 1 + line / gap % 2 : 0];
            }
            text += last;
            std::vector<std::string> lines;
            ReportText::forEachLine(text, [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            });
            EXPECT_EQ(lines, SplitByHand(text)) << gap << " " << last;
        }
    }
}

TEST(CommonUtilsUsers, HomeDirectoriesComeFromThePasswordFile) {
    zv::testing::TempFolder folder;
    const auto passwd = folder.Write("passwd",
                                     "root:x:0:0:root:/root:/bin/sh\n"
                                     "ann:x:1000:1000:Ann:/home/ann:/bin/sh\n"
                                     "nohome:x:1001:1001:No Home::/bin/sh\n");
    EXPECT_EQ(CommonUtils::homeDirectory("ann", passwd), "/home/ann");
    EXPECT_EQ(CommonUtils::homeDirectory("root", passwd), "/root");
    // The account exists but its home field is empty, which counts as having no home.
    EXPECT_EQ(CommonUtils::homeDirectory("nohome", passwd), std::nullopt);
    EXPECT_EQ(CommonUtils::homeDirectory("bob", passwd), std::nullopt);
    EXPECT_EQ(CommonUtils::homeDirectory("ann", folder / "missing"), std::nullopt);
}

}  // namespace
}  // namespace macosnative
