/*
 * Tests how the text of a hang report becomes a record: the fixture writes a report into a
 * temporary folder, the parser reads it by path, and the test compares the fields. A result
 * without a value means that the report was empty or could not be loaded, whereas a report of
 * unknown lines still gives a record with empty fields. Load failures are also checked in the
 * captured log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppHangReportParser.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "ReportTestSupport.h"

namespace macosnative {
namespace {

using testsupport::FixtureText;
using testsupport::InstallApp;
using testsupport::Relocated;

class HangParser : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        return folder.Write("Reports/" + name, text).string();
    }

    testing::LogCapture log;
    AppHangReportParser parser;
    zv::testing::TempFolder folder;
};

TEST_F(HangParser, ReadsTheHeaderAboveTheFirstSeparator) {
    const auto app = InstallApp(folder, "Foo", "Copyright Foo Inc.");
    const auto info = parser.parseAppHangReport(Write("Foo.hang", Relocated(FixtureText("Foo.hang"), folder)));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->application, "Foo");
    EXPECT_EQ(info->appPath, app);
    EXPECT_EQ(info->version, "1.2 (34)");
    EXPECT_EQ(info->duration, 1500u);
    EXPECT_EQ(info->publisher, "Copyright Foo Inc.");
}

// The expected duration is in milliseconds; 0 also stands for a line that does not read.
struct DurationCase {
    std::string line;
    std::uint64_t duration;
};

TEST_F(HangParser, ReadsDurationsWrittenWithTheUnitRightAfterTheNumber) {
    // Seconds become milliseconds and are cut, not rounded: 0.0019s is 1.9 ms and gives 1. 1e30s
    // gives 0 and not a wrapped value, as 1e33 ms is far beyond 64 bits. A blank before the unit
    // spoils the value, while blanks around the line or after the colon do not.
    const std::vector<DurationCase> cases = {
        {"Duration: 1.5s", 1500},
        {"Duration: 2s", 2000},
        {"Duration: 0.0019s", 1},
        {"Duration: 1.5 s", 0},
        {"Duration: 2 seconds", 0},
        {"Duration Sampled: 3s", 0},
        {"Duration Foo: 3s", 0},
        {"Duration:", 0},
        {"Duration: s", 0},
        {"Duration: 1e30s", 0},
        {"  Duration:\t12.25s  ", 12250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each round replaces d.hang, so a duration from the round before cannot show up for a
        // line that should give 0.
        const auto info = parser.parseAppHangReport(Write("d.hang", "Path: /opt/Foo\n" + c.line + "\n"));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->duration, c.duration);
    }
    // A value that does not read keeps the one before.
    const auto info = parser.parseAppHangReport(Write("e.hang", "Duration: 4s\nDuration: 5 s\n"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->duration, 4000u);
}

TEST_F(HangParser, AnyNonEmptyReportGivesARecord) {
    auto info = parser.parseAppHangReport(Write("a.hang", "nothing known here\nKey: value\n"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->application, "");
    EXPECT_EQ(info->appPath, "");
    EXPECT_EQ(info->version, "");
    EXPECT_EQ(info->publisher, "");
    EXPECT_EQ(info->duration, 0u);

    // Nothing after the first separator line is read.
    info = parser.parseAppHangReport(Write("b.hang", "Path: /opt/A/\n---------------\nVersion: 4\nPath: /x\n"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->appPath, "/opt/A/");
    EXPECT_EQ(info->application, "A");
    EXPECT_EQ(info->version, "");

    EXPECT_FALSE(parser.parseAppHangReport(Write("empty.hang", "")));
    const auto missing = (folder / "Reports/missing.hang").string();
    EXPECT_FALSE(parser.parseAppHangReport(missing));
    EXPECT_TRUE(log.has(Logger::error, "Error: Hang report " + missing + " does not exist."));
    // The byte e9 followed by a newline is not valid UTF-8, and the whole report is refused for
    // it, not just the line.
    const auto latin1 = Write("latin1.hang", "Path: /opt/Caf\xe9\n");
    EXPECT_FALSE(parser.parseAppHangReport(latin1));
    EXPECT_TRUE(log.has(Logger::error, "Error: Failed to load the report " + latin1 + "."));
}

}  // namespace
}  // namespace macosnative
