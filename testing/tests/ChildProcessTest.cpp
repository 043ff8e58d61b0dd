/*
 * Checks ChildProcess and RunInChild against real children: small system programs, and forked
 * bodies where the test has to steer the timing. A typical test starts a child, asserts that the
 * start succeeded before touching it, and compares its lines, exit status and collected text. An
 * awaited line is taken out, while Output() still holds the whole text. Where order matters, a
 * test waits for the exit first or holds the child in AwaitGo until it writes a line.
 */
#include "testing/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testing/Descriptors.h"
#include "testing/Pipe.h"
#include "testing/RunInChild.h"

namespace zv::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Uses write rather than stdio so that the text, even half a line, leaves the child at once.
void Print(const std::string& text) {
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// Waits for one line of its input: lets a test decide when the child goes on.
void AwaitGo() {
    char byte = 0;
    // Reading byte by byte leaves whatever follows the newline for the next call; end of input
    // ends the wait as well.
    while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
    }
}

TEST(ChildProcessTest, LinesAwaitedInAnotherOrderThanPrintedAreAllKept) {
    // printf reuses its format for each further argument, so these four texts become four lines.
    auto child =
        ChildProcess::Start("/usr/bin/printf", {"printf", "%s\\n", "reply 1", "noise", "sent Success", "last"});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->WaitForExit(), 0);  // every line is in before the first is awaited
    EXPECT_EQ(child->WaitForLine("sent "), "sent Success");
    EXPECT_EQ(child->WaitForLine("reply "), "reply 1");
    EXPECT_EQ(child->NextLine(), "noise");
    EXPECT_EQ(child->NextLine(), "last");
    EXPECT_EQ(child->NextLine(0ms), std::nullopt);
    EXPECT_EQ(child->Output(), "reply 1\nnoise\nsent Success\nlast\n");
}

TEST(ChildProcessTest, AWaitSeesLinesThatComeWhileItWaitsAndSkipsNoneOfThem) {
    auto child = ChildProcess::Fork([] {
        Print("sent Su");
        AwaitGo();
        Print("ccess\nreply 2\nreply 3\n");
        AwaitGo();
    });
    ASSERT_TRUE(child);
    // The child stays in AwaitGo after "sent Su", so this wait has to run out its 20 ms however
    // fast the machine is.
    EXPECT_EQ(child->WaitForLine("sent ", 20ms), std::nullopt) << "half a line is no line";
    ASSERT_TRUE(child->WriteLine("go"));
    EXPECT_EQ(child->WaitForLine("reply 3"), "reply 3");
    EXPECT_EQ(child->NextLine(), "sent Success");
    EXPECT_EQ(child->WaitForLineWhere([](std::string_view line) { return line.ends_with('2'); }), "reply 2");
    ASSERT_TRUE(child->WriteLine("go"));
    EXPECT_EQ(child->WaitForExit(), 0);
    EXPECT_EQ(child->NextLine(0ms), std::nullopt) << "the output ended";
}

TEST(ChildProcessTest, ALastLineWithoutItsEndCountsOnceTheOutputEnds) {
    auto child = ChildProcess::Start("/usr/bin/printf", {"printf", "one\\ntwo"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->NextLine(), "one");
    EXPECT_EQ(child->NextLine(), "two");
}

TEST(ChildProcessTest, AChildThatPrintsMoreThanAPipeHoldsIsNeverStuckAndAllOfItIsKept) {
    // With its newline a line makes 1000 bytes, so 300 of them come to 300000, well above the 64
    // KiB a Linux pipe holds by default. Unless the parent reads while it waits for the exit, both
    // sides would hang.
    const std::string line(999, 'x');
    auto child = ChildProcess::Fork([&] {
        for (int i = 0; i < 300; ++i)
            Print(line + "\n");
        std::fputs("to the error\n", stderr);
    });
    ASSERT_TRUE(child);
    ASSERT_EQ(child->WaitForExit(), 0);
    EXPECT_EQ(child->Output().size(), 300u * 1000u);
    EXPECT_EQ(child->Errors(), "to the error\n");
}

TEST(ChildProcessTest, InputReachesTheChildAndClosingItEndsAProgramThatReadsItAll) {
    auto child = ChildProcess::Start("/bin/cat", {"cat"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WriteLine("echo me"));
    EXPECT_EQ(child->NextLine(), "echo me");
    child->CloseInput();
    EXPECT_EQ(child->WaitForExit(), 0);
    EXPECT_FALSE(child->WriteLine("too late")) << "the input is closed";
}

TEST(ChildProcessTest, WritingToAChildThatHasGoneFailsWithoutEndingTheTest) {
    auto child = ChildProcess::Start("/bin/true", {"true"});
    ASSERT_TRUE(child);
    ASSERT_EQ(child->WaitForExit(), 0);
    // By default a write with no reader left raises SIGPIPE, which would end the whole test
    // program; a false result is required instead.
    EXPECT_FALSE(child->WriteLine("nobody reads this"));
}

TEST(ChildProcessTest, ExitStatusesAndSignals) {
    auto failing = ChildProcess::Start("/bin/false", {"false"});
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->WaitForExit(), 1);
    // The pid of a reaped child may already belong to another process, so no signal may go out.
    EXPECT_FALSE(failing->Signal(SIGTERM)) << "reaped already";

    auto sleeping = ChildProcess::Start("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(sleeping);
    EXPECT_EQ(sleeping->WaitForExit(0ms), std::nullopt);
    ASSERT_TRUE(sleeping->Signal(SIGTERM));
    // Death by a signal is reported the way a shell does it: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(sleeping->WaitForExit(), 128 + SIGTERM);
}

TEST(ChildProcessTest, AProgramThatCannotBeStartedGivesNothing) {
    EXPECT_EQ(ChildProcess::Start("/no/such/program", {"program"}), nullptr);
}

TEST(ChildProcessTest, TheEnvironmentGetsTheGivenEntriesAndErrorsMayJoinTheOutput) {
    ChildOptions options;
    options.environment = {"ZV_TESTING_VALUE=changed", "HOME=/nowhere"};
    auto env = ChildProcess::Start("/usr/bin/env", {"env"}, options);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->WaitForLine("ZV_TESTING_VALUE="), "ZV_TESTING_VALUE=changed");
    EXPECT_EQ(env->WaitForLine("HOME="), "HOME=/nowhere");
    EXPECT_EQ(env->WaitForLine("HOME=", 0ms), std::nullopt) << "replaced, not added twice";

    ChildOptions joined;
    joined.errorsToOutput = true;
    auto ls = ChildProcess::Start("/bin/ls", {"ls", "/no/such/folder"}, joined);
    ASSERT_TRUE(ls);
    EXPECT_NE(ls->WaitForExit(), 0);
    EXPECT_THAT(ls->Output(), HasSubstr("/no/such/folder"));
    EXPECT_EQ(ls->Errors(), "");
}

TEST(ChildProcessTest, TheChildHasOnlyTheStandardStreamsAndTheDescriptorsItKeeps) {
    Pipe kept;
    Pipe closed;
    ChildOptions options;
    options.keepDescriptors = {kept.read.get()};
    // ls opens the folder it lists at the lowest free number, and that number is listed too.
    // `kept` is made before `closed`, so its end that is not passed on leaves a lower number free
    // and ls does not land on closed.read.
    auto ls = ChildProcess::Start("/bin/ls", {"ls", "/proc/self/fd"}, options);
    ASSERT_TRUE(ls);
    ASSERT_EQ(ls->WaitForExit(), 0);
    const auto listed = [&](int fd) {
        return ls->WaitForLineWhere([fd](std::string_view line) { return line == std::to_string(fd); }, 0ms);
    };
    EXPECT_TRUE(listed(kept.read.get()));
    EXPECT_FALSE(listed(closed.read.get()));
    EXPECT_TRUE(listed(STDERR_FILENO));
}

TEST(ChildProcessTest, StartingAndEndingChildrenLeaksNoDescriptor) {
    const auto before = OpenDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        // The sleeper is dropped while still running, so the count also covers a child destroyed
        // without a wait; the failed start below covers the error path.
        auto child = ChildProcess::Start("/bin/sleep", {"sleep", "30"});
        ASSERT_TRUE(child);
        auto forked = ChildProcess::Fork([] {});
        ASSERT_TRUE(forked);
        EXPECT_EQ(forked->WaitForExit(), 0);
    }
    EXPECT_EQ(ChildProcess::Start("/no/such/program", {"program"}), nullptr);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ChildProcessTest, AForkedBodyThatThrowsEndsItsChildAlone) {
    auto child = ChildProcess::Fork([] { throw std::runtime_error("in the child"); });
    ASSERT_TRUE(child);
    EXPECT_EQ(child->WaitForExit(), 125);
}

TEST(RunInChildTest, ExitCodeAndOutput) {
    // Into a pipe or file, printf's text stays in stdio's buffer, so it arrives only if that is
    // flushed before the child ends.
    const ChildOutcome fine = RunInChild([] { std::printf("buffered %d\n", 1); });
    EXPECT_EQ(fine.exitCode, 0);
    EXPECT_EQ(fine.output, "buffered 1\n");
    const ChildOutcome exiting = RunInChild([] {
        Print("before\n");
        std::exit(3);
    });
    EXPECT_EQ(exiting.exitCode, 3);
    EXPECT_EQ(exiting.output, "before\n");
}

TEST(RunInChildTest, ACheckedChildReportsAFailedCheckInItsExitCode) {
    EXPECT_EQ(RunCheckedInChild([] { EXPECT_EQ(1 + 1, 2); }).exitCode, 0);
    // The failure is recorded in the child's copy of GoogleTest, so this test itself still passes;
    // the exit code and the printed text carry it over.
    const ChildOutcome failed = RunCheckedInChild([] { EXPECT_EQ(1 + 1, 3) << "in the child"; });
    EXPECT_EQ(failed.exitCode, kCheckFailedInChild);
    EXPECT_NE(failed.output.find("in the child"), std::string::npos);
}

}  // namespace
}  // namespace zv::testing
