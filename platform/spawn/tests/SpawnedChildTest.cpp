// Real children under /bin/sh: what they write, how they end, and what they start.
#include "platform/spawn/SpawnedChild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::spawn {
namespace {

using namespace std::chrono_literals;

// Short steps: every test that reaches its deadline ends within a second or so.
constexpr Limits kShort{100ms, 200ms};

// Holds one finished run: how the child ended and the text kept from each of its two streams.
struct Ran {
    SpawnedChild::Outcome outcome;
    std::string out;
    std::string err;
};

// The two sinks write into run while drain is working, so out and err are complete only once it
// has returned.
Ran Drain(SpawnedChild& child, const Limits& limits = Limits{}, std::size_t kept = kKeptOutput) {
    Ran run;
    run.outcome = child.drain(limits, keepUpTo(run.out, kept), keepUpTo(run.err, kept));
    return run;
}

Ran Shell(const std::string& script, const Limits& limits = Limits{}, std::size_t kept = kKeptOutput) {
    SpawnedChild child;
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns Ran. A failed launch is recorded and the drain still runs.
    EXPECT_FALSE(child.launch("/bin/sh", {"-c", script}));
    return Drain(child, limits, kept);
}

// Gone, or a zombie nobody of ours holds: the process runs no more.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No line means that the process has left the table, either before the open or between the
    // open and the read.
    if (!std::getline(stat, line))
        return true;
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or a ')'; hence the search from the end. In "4242 (sh) Z 1" close is 8 and line[10]
    // is the 'Z'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

struct StreamsCase {
    const char* script;
    const char* out;
    const char* err;
    // The exit code of a child that exited, or the bare signal number of one that a signal ended;
    // the last row expects SIGUSR1 itself.
    int status;
};

TEST(SpawnedChild, KeepsWhatTheChildWritesAndHowItEnded) {
    const StreamsCase cases[] = {
        {"printf out; printf err >&2; exit 3", "out", "err", 3},
        {"exit 0", "", "", 0},
        {"echo both; echo both >&2", "both\n", "both\n", 0},
        {"kill -USR1 $$", "", "", SIGUSR1},
    };
    for (const auto& test : cases) {
        const Ran run = Shell(test.script);
        EXPECT_EQ(run.out, test.out) << test.script;
        EXPECT_EQ(run.err, test.err) << test.script;
        EXPECT_EQ(run.outcome.terminationStatus, test.status) << test.script;
        EXPECT_TRUE(run.outcome.reaped) << test.script;
        EXPECT_FALSE(run.outcome.timedOut) << test.script;
        EXPECT_FALSE(run.outcome.readFailed) << test.script;
    }
}

TEST(SpawnedChild, EachStreamEndsWithOneEmptyPieceAndBothAreReadAtOnce) {
    SpawnedChild child;
    // More than a pipe holds on each stream, interleaved: a reader of one alone would stall it.
    ASSERT_FALSE(child.launch("/bin/sh", {"-c",
                                          "for i in 1 2 3 4; do head -c 70000 /dev/zero; "
                                          "head -c 70000 /dev/zero >&2; done"}));
    // Each stream should carry 4 rounds of 70000 bytes, 280000 in all. An empty piece is counted
    // as an end and adds no bytes.
    std::size_t outBytes = 0, errBytes = 0, outEnds = 0, errEnds = 0;
    const auto outcome = child.drain(
        Limits{}, [&](std::string_view piece) { piece.empty() ? ++outEnds : outBytes += piece.size(); },
        [&](std::string_view piece) { piece.empty() ? ++errEnds : errBytes += piece.size(); });
    EXPECT_EQ(outcome.terminationStatus, 0);
    EXPECT_EQ(outBytes, 280000u);
    EXPECT_EQ(errBytes, 280000u);
    EXPECT_EQ(outEnds, 1u);
    EXPECT_EQ(errEnds, 1u);
}

TEST(SpawnedChild, KeptOutputIsBoundedAndTheRestIsReadSoTheChildEnds) {
    // The shell reaches the echo only after head has written its whole million bytes. If reading
    // stopped at the 1000 kept, head would block on a full pipe and "done" would never come.
    const Ran run = Shell("head -c 1000000 /dev/zero; echo done >&2", Limits{}, 1000);
    EXPECT_EQ(run.out, std::string(1000, '\0'));
    EXPECT_EQ(run.err, "done\n");
    EXPECT_EQ(run.outcome.terminationStatus, 0);
}

TEST(SpawnedChild, AChildThatIgnoresTheTermIsKilledAfterTheGrace) {
    // The sleeps inherit the ignored TERM, so the whole group outlives it. The trap is set before
    // the echo, so "ready" in the output shows that the signal was already being ignored.
    const Ran run = Shell("trap '' TERM; echo ready; while :; do sleep 1; done", kShort);
    EXPECT_EQ(run.out, "ready\n");
    EXPECT_TRUE(run.outcome.timedOut);
    EXPECT_TRUE(run.outcome.reaped);
    EXPECT_EQ(run.outcome.terminationStatus, SIGKILL);
}

TEST(SpawnedChild, WhatTheChildStartedIsEndedWithItByItsGroup) {
    // The grandchild holds both pipes; only a signal to the group ends it at the deadline.
    const Ran run = Shell("sleep 60 & echo $!; wait", kShort);
    EXPECT_TRUE(run.outcome.timedOut);
    EXPECT_TRUE(run.outcome.reaped);
    EXPECT_EQ(run.outcome.terminationStatus, SIGTERM);
    // stoi stops at the newline after the pid. It throws if nothing was printed, which fails the
    // test.
    const pid_t grandchild = std::stoi(run.out);
    // The grandchild is not this process's to wait for, so its end is looked up in /proc, where a
    // zombie counts as ended too.
    EXPECT_TRUE(zv::testing::Eventually([&] { return Ended(grandchild); })) << grandchild;
}

TEST(SpawnedChild, AChildThatClosedItsOutputIsStillEndedAndReapedAtTheDeadline) {
    // Both streams end at once while the process lives on, so end of output alone must not be
    // taken for the end of the child.
    const Ran run = Shell("exec >&- 2>&-; sleep 60", kShort);
    EXPECT_TRUE(run.outcome.timedOut);
    EXPECT_TRUE(run.outcome.reaped);
    EXPECT_EQ(run.outcome.terminationStatus, SIGTERM);
}

TEST(SpawnedChild, ASignalFromAnotherThreadEndsTheChildWhileItIsDrained) {
    SpawnedChild child;
    ASSERT_FALSE(child.launch("/bin/sh", {"-c", "echo ready; sleep 60"}));
    std::string out;
    // Whenever it comes, before or during the drain: the child has the default action for it.
    std::thread stopper([&] { child.signal(SIGTERM); });
    const auto outcome = child.drain(Limits{}, keepUpTo(out, kKeptOutput), [](std::string_view) {});
    // Joined before any check and before child goes out of scope: the thread uses child by
    // reference, and destroying a joinable std::thread terminates the program.
    stopper.join();
    // Shows that the signal ended the child and not the deadline, which could also have left
    // SIGTERM as the status.
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.terminationStatus, SIGTERM);
    EXPECT_EQ(child.pid(), -1);
}

TEST(SpawnedChild, AChildStillRunningWhenTheObjectGoesIsKilledAndReaped) {
    pid_t pid = -1;
    {
        SpawnedChild child;
        ASSERT_FALSE(child.launch("/bin/sleep", {"60"}));
        // Copied out because the object is gone when its end is checked. No drain is called, so
        // the destructor alone has to end the child.
        pid = child.pid();
        ASSERT_GT(pid, 0);
    }
    // Reaped, not merely a zombie: nothing of ours is left in the process table.
    EXPECT_TRUE(zv::testing::Eventually([&] {
        // A zombie still has its /proc folder, so this stat fails only after the reaping. Ended()
        // would accept a zombie and prove less.
        struct stat facts {};
        return ::stat(("/proc/" + std::to_string(pid)).c_str(), &facts) != 0;
    })) << pid;
}

TEST(SpawnedChild, ALaunchThatCannotStartAnswersItsErrorAndNoChild) {
    zv::testing::TempFolder folder;
    const auto plain = folder.path() / "plain";
    // The stream creates the file without an execute bit, so starting it is refused even for root.
    // The temporary closes at the end of the statement, before any launch.
    std::ofstream(plain) << "#!/bin/sh\n";
    const struct {
        std::string path;
        std::errc error;
    } cases[] = {
        {"", std::errc::no_such_file_or_directory},
        {(folder.path() / "missing").string(), std::errc::no_such_file_or_directory},
        {plain.string(), std::errc::permission_denied},
    };
    for (const auto& test : cases) {
        SpawnedChild child;
        EXPECT_EQ(child.launch(test.path, {}), std::make_error_code(test.error)) << test.path;
        EXPECT_FALSE(child.launched());
        // Draining after a failed launch is allowed and reports that nothing was reaped.
        const auto outcome = child.drain(
            kShort, [](std::string_view) {}, [](std::string_view) {});
        EXPECT_FALSE(outcome.reaped);
    }
}

}  // namespace
}  // namespace platform::spawn
