/*
 * Runs real shell commands through CommandRunner and checks the three places their effects show:
 * the returned output, the exit code and the system information logger. LogCapture must exist
 * before the command runs, as its lines are what the logging tests read. The test that redirects
 * the process's own error output does so in a child process, so the other tests keep theirs.
 */
#include "src/lib/systemInfo/macos/CommandRunner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "src/lib/systemInfo/macos/SystemInfoLogger.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace {

using sarvik::log::Level;
using telemetry::CommandRunner;
using telemetry::macos::SystemInfoLogger;
using telemetry::testing::LogCapture;

TEST(CommandRunner, KeepsTheWholeOutputAndTheExitCode) {
    // More than a few blocks of output, so the reading loop goes round.
    const auto result = CommandRunner().Run("head -c 5000 /dev/zero | tr '\\0' x; exit 3");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, std::string(5000, 'x'));
    // A failing exit code still comes with a result and its output; no result is kept for other
    // failures, such as the deadline below.
    EXPECT_EQ(result->exitCode, 3);

    const auto empty = CommandRunner().Run("true");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->output, "");
    EXPECT_EQ(empty->exitCode, 0);

    // The shell itself starts, so there is a result, and 127 is its answer for a program it can't
    // find.
    const auto missing = CommandRunner().Run("/no/such/program 2>/dev/null");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->exitCode, 127);
}

TEST(CommandRunner, TheErrorOutputIsLoggedOnceAndNeverReachesTheProcesssOwn) {
    const std::string command = "echo out; echo 'system_profiler: not found' >&2; echo again >&2; exit 127";
    // The redirection lasts as long as the process, so it is made in a child. The checks inside
    // count through the child's exit code, which is read after it ends.
    const auto outcome = zv::testing::RunCheckedInChild([&] {
        // Whatever reaches this process's error output is printed, and so seen below.
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        LogCapture log(SystemInfoLogger());
        const auto result = CommandRunner().Run(command);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->output, "out\n");
        EXPECT_EQ(result->exitCode, 127);
        const auto lines = log.Lines();
        // Two lines of complaint make one log entry, joined by " | " and without the last line
        // break.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::Warn);
        EXPECT_EQ(lines[0].text,
                  "Command " + command + " wrote to its error output: system_profiler: not found | again");
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output.find("not found"), std::string::npos) << outcome.output;
}

// A runner that read one stream to its end before the other would hang here: the tool would block
// on the full pipe while the runner waited on the quiet one.
TEST(CommandRunner, AToolFillingBothStreamsIsReadToItsEndAndItsComplaintCut) {
    LogCapture log(SystemInfoLogger());
    // Far more than a pipe holds on either stream, written in turns.
    const auto result = CommandRunner().Run(
        "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; "
        "head -c 1000000 /dev/zero | tr '\\0' e >&2");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, std::string(300000, 'o'));
    EXPECT_EQ(result->exitCode, 0);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Of the 2000000 bytes of complaint the log holds 4096. The next check looks for a run one
    // longer, so together they fix the cut exactly.
    EXPECT_NE(lines[0].text.find(": " + std::string(4096, 'e')), std::string::npos);
    EXPECT_EQ(lines[0].text.find(std::string(4097, 'e')), std::string::npos);
}

TEST(CommandRunner, AToolPastItsDeadlineIsEndedAndAnswersNoResult) {
    using namespace std::chrono_literals;
    // The sleep would last a minute, far past these limits. The text already printed is given up
    // too: the caller gets no result rather than half of one.
    const auto result = CommandRunner(platform::spawn::Limits{100ms, 200ms}).Run("echo partial; sleep 60");
    EXPECT_FALSE(result);
}

TEST(CommandRunner, AQuietToolLogsNothing) {
    LogCapture log(SystemInfoLogger());
    ASSERT_TRUE(CommandRunner().Run("echo fine"));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(CommandRunner, QuotedTextStaysOneWord) {
    zv::testing::TempFolder folder;
    // An unquoted "$(touch injected)" would be run by the shell and leave a file in the folder,
    // which is why the command changes into it first and the folder must be empty at the end.
    for (const std::string text : {"plain", "with space", "it's", "$(touch injected)", "a'b'c", "", "\\ \" ;|&"}) {
        const auto result = CommandRunner().Run("cd " + CommandRunner::QuoteForShell(folder.path().string()) +
                                                " && printf '%s|' " + CommandRunner::QuoteForShell(text));
        ASSERT_TRUE(result);
        // The bar shows where each argument ends: "with space" split in two would print
        // "with|space|".
        EXPECT_EQ(result->output, text + "|");
    }
    EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
