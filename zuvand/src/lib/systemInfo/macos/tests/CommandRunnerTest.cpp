#include "src/lib/systemInfo/macos/CommandRunner.h"

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace {

using telemetry::CommandRunner;

TEST(CommandRunner, KeepsTheWholeOutputAndTheExitCode) {
    // More than a few blocks of output, so the reading loop goes round.
    const auto result = CommandRunner().Run("head -c 5000 /dev/zero | tr '\\0' x; exit 3");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, std::string(5000, 'x'));
    EXPECT_EQ(result->exitCode, 3);

    const auto empty = CommandRunner().Run("true");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->output, "");
    EXPECT_EQ(empty->exitCode, 0);

    const auto missing = CommandRunner().Run("/no/such/program 2>/dev/null");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->exitCode, 127);
}

TEST(CommandRunner, QuotedTextStaysOneWord) {
    zv::testing::TempFolder folder;
    for (const std::string text : {"plain", "with space", "it's", "$(touch injected)", "a'b'c", "", "\\ \" ;|&"}) {
        const auto result = CommandRunner().Run("cd " + CommandRunner::QuoteForShell(folder.path().string()) +
                                                " && printf '%s|' " + CommandRunner::QuoteForShell(text));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->output, text + "|");
    }
    EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
