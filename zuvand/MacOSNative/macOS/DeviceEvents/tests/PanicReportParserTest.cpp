/*
 * Runs PanicReportParser over fixture reports and small reports written on the spot, and compares
 * each field of the result. Text reports are read line by line by their keys, while JSON reports
 * carry the panic text in a string that has its reason taken out in the same way. A report that
 * cannot be used gives an absent result, and the log capture shows which of those cases leave a
 * message. The fixture holds parser, capture and folder anew for each test, so counts of log lines
 * start from nothing.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DeviceEvents/PanicReportParser.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// Gives the milliseconds of a local wall-clock time, for reports whose date names no zone. tm
// counts years from 1900 and months from 0, so January 2023 is 123 and 0. With tm_isdst at -1,
// mktime decides itself whether summer time applies; a fixed 0 would shift summer dates by an hour
// in zones that have it.
std::uint64_t LocalMilliseconds(int year, int month, int day, int hour, int minute, int second) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return static_cast<std::uint64_t>(mktime(&parts)) * 1000;
}

class PanicParser : public ::testing::Test {
protected:
    bool Logged(std::uint32_t level, const std::string& message) const { return log.has(level, message); }

    PanicReportParser parser;
    testing::LogCapture log;
    zv::testing::TempFolder folder;
};

TEST_F(PanicParser, ReadsAnIntelTextReport) {
    const std::string path = MACOSNATIVE_FIXTURES "/reports/intel.panic";
    const auto info = parser.parsePanicReport(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->crashPath, path);
    // The quotation marks belong to the reason and are kept; only the "panic(...): " in front of
    // it is cut.
    EXPECT_EQ(info->panicReason, "\"Kernel trap at 0xffffff7f9abcdef0, type 14=page fault\"");
    EXPECT_EQ(info->process, "kernel_task");
    EXPECT_EQ(info->macosVersion, "21G115");
    // This text report fills macosVersion only; version stays empty, so a reader of the result has
    // to be ready for that.
    EXPECT_EQ(info->version, "");
    EXPECT_EQ(info->stackTrace,
              "Backtrace (CPU 2), Frame : Return Address\n"
              "0xffffff80abcd1234 : 0xffffff8001234567\n"
              "0xffffff80abcd1250 : 0xffffff8001234590");
    EXPECT_EQ(info->timestamp, LocalMilliseconds(2023, 1, 8, 14, 2, 11));
}

TEST_F(PanicParser, ReadsAnAppleSiliconJsonReport) {
    const std::string path = MACOSNATIVE_FIXTURES "/reports/applesilicon.ips";
    const auto info = parser.parsePanicReport(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->panicReason, "watchdog timeout: no checkins from watchdogd in 90 seconds");
    EXPECT_EQ(info->process, "kernel_task");
    EXPECT_EQ(info->macosVersion, "22C65");
    EXPECT_EQ(info->version, "macOS 13.1 (22C65)");
    EXPECT_EQ(info->stackTrace,
              "Panicked thread: 0xfffffe1b2c3d5f60, backtrace: 0xfffffe8a1b2c3d40, tid: 453\n"
              "lr: 0xfffffe0012340000  fp: 0xfffffe8a1b2c3d90\n"
              "lr: 0xfffffe0012341111  fp: 0xfffffe8a1b2c3e00");
    // 14:02:11 at +0100 is 13:02:11 UTC.
    EXPECT_EQ(info->timestamp, 1673182931000u);
}

// Each line of this report tries one rule. The version stands on the line after its key, and the
// backtrace takes its heading and the frames below it. The process key in small letters matches
// nothing, yet ends the backtrace: its line is in neither the process nor the trace. "Mon" without
// a date leaves the timestamp at 0, and a backtrace heading without a colon does not start a new
// trace.
TEST_F(PanicParser, TheLineProcessorFollowsItsKeys) {
    const auto path = folder.Write("a.panic",
                                   "panic(cpu 0 caller 0x1): R\n"
                                   "BSD PROCESS NAME CORRESPONDING TO CURRENT THREAD: P\n"
                                   "Mac OS version:\n"
                                   "V\n"
                                   "Backtrace (CPU 0): H\n"
                                   "0x1 : 0x2\n"
                                   "0x3 : 0x4\n"
                                   "process name corresponding to current thread: dropped\n"
                                   "Mon is not a date\n"
                                   "Backtrace without colon\n");
    const auto info = parser.parsePanicReport(path.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->panicReason, "R");
    EXPECT_EQ(info->process, "P");
    EXPECT_EQ(info->macosVersion, "V");
    EXPECT_EQ(info->stackTrace, "Backtrace (CPU 0): H\n0x1 : 0x2\n0x3 : 0x4");
    EXPECT_EQ(info->timestamp, 0u);
}

TEST_F(PanicParser, ATextWithoutPanicLineIsItsOwnReason) {
    // With no panic line the whole text is the reason, down to its last line break. Of the two
    // dates the first counts.
    const std::string text = "Something went wrong\nTue Jan 10 08:00:00 2023\nWed Jan 11 08:00:00 2023\n";
    const auto path = folder.Write("b.panic", text);
    const auto info = parser.parsePanicReport(path.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->panicReason, text);
    EXPECT_EQ(info->timestamp, LocalMilliseconds(2023, 1, 10, 8, 0, 0));
}

// An .ips report prefers macos_version, whichever key comes first in the JSON, and falls back to
// os_version. A .panic report takes os_version even when both are there.
TEST_F(PanicParser, TheVersionKeyDependsOnTheEnding) {
    struct Case {
        const char* name;
        const char* json;
        const char* version;
    };
    const Case cases[] = {
        {"a.panic", R"({"os_version":"O","macos_version":"M","panicString":"panic(x): r"})", "O"},
        {"a.ips", R"({"os_version":"O","macos_version":"M","panicString":"panic(x): r"})", "M"},
        {"b.ips", R"({"macos_version":"M","os_version":"O","panicString":"panic(x): r"})", "M"},
        {"c.ips", R"({"os_version":"O","panicString":"panic(x): r"})", "O"},
    };
    for (const auto& c : cases) {
        const auto info = parser.parsePanicReport(folder.Write(c.name, c.json).string());
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->version, c.version) << c.name << " " << c.json;
    }
}

TEST_F(PanicParser, ThePreferredPanicStringWinsUnlessUnset) {
    const auto path = folder.Write("d.ips", R"({"macOSPanicString":"panic(a): A","panicString":"panic(b): B"})");
    EXPECT_EQ(parser.parsePanicReport(path.string())->panicReason, "A");
    // An empty macOSPanicString counts as unset, so panicString is used; having no panic line, it
    // is the reason as a whole.
    const auto plain = folder.Write("e.ips", R"({"macOSPanicString":"","panicString":"no panic line"})");
    EXPECT_EQ(parser.parsePanicReport(plain.string())->panicReason, "no panic line");
}

TEST_F(PanicParser, UnusableReportsAreAbsentWithTheirMessages) {
    // The ending alone rules this file out, though its text would parse.
    EXPECT_FALSE(parser.parsePanicReport(folder.Write("a.txt", "panic(x): r").string()));
    // The "%s" in the name shows that a path reaches the log as plain text and is not taken as a
    // format.
    const std::string missing = (folder / "gone%s.panic").string();
    EXPECT_FALSE(parser.parsePanicReport(missing));
    EXPECT_TRUE(Logged(Logger::error, "Error: Panic report " + missing + " does not exist."));
    EXPECT_FALSE(parser.parsePanicReport(folder.Write("empty.panic", "").string()));

    const auto broken = folder.Write("broken.ips", "{\"panicString\": }");
    EXPECT_FALSE(parser.parsePanicReport(broken.string()));
    EXPECT_TRUE(Logged(Logger::error, "Error: Exception happened when parsing panic attributes."));
    EXPECT_TRUE(Logged(Logger::debug, "Panic report " + broken.string() + " is not supported by current parser."));

    // Not UTF-8: the text does not load.
    const auto latin1 = folder.Write("latin1.panic", "panic(cpu 0): caf\xe9\n");
    EXPECT_FALSE(parser.parsePanicReport(latin1.string()));
    EXPECT_TRUE(Logged(Logger::debug, "Failed to load the report " + latin1.string() + "."));

    // One line for the missing file, two for the broken JSON and one for the bad encoding make
    // four. The .txt file and the empty report are therefore turned down without a line.
    EXPECT_EQ(log.lines().size(), 4u);
}

}  // namespace
}  // namespace macosnative
