/*
 * Runs real programs such as /bin/echo, /bin/sh and /bin/sleep through CommandRunner and compares
 * the output, exit code and error it keeps. A runner gets its program either with each
 * runWithCommand call, which can be repeated, or from its constructor, to be started by run() or
 * runInQueue(). An ending by deadline, by stop() or by a failed launch shows in the same fields,
 * so the tests also pin which fields a run overwrites and which it leaves alone.
 */
#include "MacOSNative/macOS/Common/CommandRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;

TEST(CommandRunner, RunWithCommandKeepsStatusAndBothStreams) {
    CommandRunner runner;
    EXPECT_EQ(runner.name(), "Unknown Command");
    ASSERT_TRUE(runner.runWithCommand("/bin/echo", std::vector<std::string>{"hi"}));
    EXPECT_EQ(runner.stdOut(), "hi\n");
    EXPECT_EQ(runner.stdErr(), "");
    EXPECT_EQ(runner.exitCode(), 0);
    EXPECT_FALSE(runner.error());

    // The same runner is used again: a second run replaces both texts and the exit code. A nonzero
    // exit code is still a successful run, so the call answers true.
    ASSERT_TRUE(runner.runWithCommand("/bin/sh", std::vector<std::string>{"-c", "echo out; echo err >&2; exit 3"}));
    EXPECT_EQ(runner.stdOut(), "out\n");
    EXPECT_EQ(runner.stdErr(), "err\n");
    EXPECT_EQ(runner.exitCode(), 3);

    // No argument list at all runs the program bare, and echo then prints just its newline.
    ASSERT_TRUE(runner.runWithCommand("/bin/echo", std::nullopt));
    EXPECT_EQ(runner.stdOut(), "\n");
    // The name is the last component of the path, known from construction without a launch.
    EXPECT_EQ(CommandRunner("/usr/sbin/system_profiler", {}).name(), "system_profiler");
}

TEST(CommandRunner, WrittenFieldsReadBackUntilARunStoresItsOwn) {
    CommandRunner runner("/bin/echo", {"hi"});
    runner.setName("renamed");
    runner.setStdOut("kept");
    // An absent text and an empty one differ: after the run below, a silent error stream reads
    // back as "".
    runner.setStdErr(std::nullopt);
    runner.setExited(true);
    runner.setExitCode(7);
    runner.setError(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(runner.name(), "renamed");
    EXPECT_EQ(runner.stdOut(), "kept");
    EXPECT_EQ(runner.stdErr(), std::nullopt);
    EXPECT_TRUE(runner.exited());
    EXPECT_EQ(runner.exitCode(), 7);
    EXPECT_EQ(runner.error(), std::make_error_code(std::errc::permission_denied));

    // A written exited() is a field, not the child's state: the constructed child still runs.
    ASSERT_TRUE(runner.run());
    EXPECT_EQ(runner.stdOut(), "hi\n");
    EXPECT_EQ(runner.stdErr(), "");
    EXPECT_EQ(runner.exitCode(), 0);
    // The run succeeded, yet the error written before it is still there: a good run does not clear
    // it.
    EXPECT_EQ(runner.error(), std::make_error_code(std::errc::permission_denied));
}

TEST(CommandRunner, BothPipesAreDrainedAtOnce) {
    CommandRunner runner;
    // Far more than a pipe holds on either stream, written alternately.
    ASSERT_TRUE(
        runner.runWithCommand("/bin/sh", std::vector<std::string>{"-c",
                                                                  "for i in 1 2 3; do head -c 1000000 /dev/zero; "
                                                                  "head -c 1000000 /dev/zero >&2; done"}));
    // Three rounds of 1,000,000 bytes make 3,000,000 on each stream. A reader that finished one
    // pipe before starting on the other would leave the child blocked on the full one, and the run
    // would never end.
    EXPECT_EQ(runner.stdOut()->size(), 3000000u);
    EXPECT_EQ(runner.stdErr()->size(), 3000000u);
}

TEST(CommandRunner, AFailedLaunchKeepsEarlierResultsAndLogsNothing) {
    testing::LogCapture log;
    CommandRunner runner;
    ASSERT_TRUE(runner.runWithCommand("/bin/echo", std::vector<std::string>{"kept"}));
    zv::testing::TempFolder folder;
    const auto notExecutable = folder.Write("plain", "#!/bin/sh\n");
    // A missing file, a file without execute permission and an empty path. For the empty path only
    // the presence of an error is required, not which one.
    for (const std::string& path : {std::string("/no/such/program"), notExecutable.string(), std::string()}) {
        EXPECT_FALSE(runner.runWithCommand(path, std::nullopt)) << path;
        ASSERT_TRUE(runner.error()) << path;
    }
    // The errors an exec of each gives.
    EXPECT_FALSE(runner.runWithCommand("/no/such/program", std::nullopt));
    EXPECT_EQ(runner.error(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(runner.runWithCommand(notExecutable.string(), std::nullopt));
    EXPECT_EQ(runner.error(), std::make_error_code(std::errc::permission_denied));
    // After five failed launches the output and exit code are still those of the first echo, so a
    // caller must look at the answer or error() before trusting them.
    EXPECT_EQ(runner.stdOut(), "kept\n");
    EXPECT_EQ(runner.exitCode(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CommandRunner, AChildPastTheDeadlineIsEndedAndTheRunAnswersATimeOut) {
    CommandRunner runner;
    runner.setKillDeadline(100ms, 100ms);
    EXPECT_FALSE(runner.runWithCommand("/bin/sleep", std::vector<std::string>{"1000"}));
    EXPECT_EQ(runner.error(), std::make_error_code(std::errc::timed_out));
    // For a child ended by a signal, exitCode() is the signal's bare number, not the 128 plus
    // number that a shell reports.
    EXPECT_EQ(runner.exitCode(), SIGTERM);

    // One that ignores SIGTERM (and leaves a descendant holding the pipes) is killed.
    CommandRunner stubborn;
    stubborn.setKillDeadline(1s, 100ms);
    // An ignored signal stays ignored in the programs a shell starts, so /bin/sleep outlives
    // SIGTERM as well and keeps both pipes open. The run must answer without waiting for the pipes
    // to close.
    EXPECT_FALSE(stubborn.runWithCommand(
        "/bin/sh", std::vector<std::string>{"-c", "trap '' TERM; echo started; /bin/sleep 20; echo never"}));
    EXPECT_EQ(stubborn.error(), std::make_error_code(std::errc::timed_out));
    // "started" comes after the trap: without it, SIGTERM came first on a slow machine.
    EXPECT_EQ(stubborn.exitCode(), stubborn.stdOut() == "started\n" ? SIGKILL : SIGTERM) << *stubborn.stdOut();

    CommandRunner constructed("/bin/sleep", {"1000"});
    constructed.setKillDeadline(100ms, 100ms);
    EXPECT_FALSE(constructed.run());
    EXPECT_TRUE(constructed.exited());
    EXPECT_EQ(constructed.error(), std::make_error_code(std::errc::timed_out));
}

TEST(CommandRunner, StreamCallbacksGetTheBytesInOrderAndTheExitCallbackRunsOnce) {
    std::mutex mutex;
    std::string seen;
    int endings = 0;
    int exits = 0;
    // The callbacks are, in order, for standard output, for standard error and for the exit. The
    // null one leaves standard error to be stored in the runner as usual.
    auto runner = std::make_shared<CommandRunner>(
        "/bin/sh", std::vector<std::string>{"-c", "printf one; printf two; printf three"},
        [&](const ByteString& piece) {
            std::lock_guard lock(mutex);
            seen += piece;
            // An empty piece marks the end of the stream. Pieces may be split anywhere, so the
            // test compares only their concatenation and the number of endings.
            endings += piece.empty();
        },
        nullptr,
        [&](ICommandRunner& done) {
            std::lock_guard lock(mutex);
            ++exits;
            EXPECT_TRUE(done.exited());
            EXPECT_EQ(done.exitCode(), 0);
        });
    ASSERT_TRUE(runner->run());
    // Read without the mutex, which relies on the stream callbacks being over once run() has
    // returned.
    EXPECT_EQ(seen, "onetwothree");
    EXPECT_EQ(endings, 1);
    // Bytes handed to a callback are not stored as well, so the text is absent rather than empty.
    EXPECT_FALSE(runner->stdOut());
    EXPECT_EQ(runner->stdErr(), "");
    EXPECT_FALSE(runner->run());  // launched once only
    // Stopping a child that has already exited must not call the exit callback a second time.
    runner->stop();
    EXPECT_EQ(exits, 1);
}

TEST(CommandRunner, RunInQueueAnswersAtTheLaunchAndStopEndsTheChild) {
    const auto queue = platform::dispatch::makeSerialQueue("runner");
    std::promise<std::string> exitLabel;
    auto runner = std::make_shared<CommandRunner>("/bin/sleep", std::vector<std::string>{"1000"}, nullptr, nullptr,
                                                  [&](ICommandRunner&) { exitLabel.set_value("exited"); });
    // The answer comes at the launch. The child sleeps for 1000 seconds, so exited() is reliably
    // false on the next line.
    ASSERT_TRUE(runner->runInQueue(queue));
    EXPECT_FALSE(runner->exited());
    // stop() returns only once the child has ended, which is why its state and exit code can be
    // read directly afterwards.
    runner->stop();
    EXPECT_TRUE(runner->exited());
    EXPECT_EQ(runner->exitCode(), SIGTERM);
    // Waits for the exit callback. A promise takes one value only, so a second callback would
    // throw from set_value.
    EXPECT_EQ(exitLabel.get_future().get(), "exited");

    auto missing = std::make_shared<CommandRunner>("/no/such/program", std::vector<std::string>{});
    EXPECT_FALSE(missing->runInQueue(queue));
    EXPECT_TRUE(missing->error());
}

TEST(CommandRunner, RunInQueueFromItsOwnQueueAnswersAnErrorInsteadOfWaitingForItself) {
    const auto queue = platform::dispatch::makeSerialQueue("runner");
    auto runner = std::make_shared<CommandRunner>("/bin/echo", std::vector<std::string>{"x"});
    std::promise<bool> answered;
    // The queue is serial, so work that runInQueue put on it could not start before this block
    // returns. Waiting for that work here would block forever.
    queue->async([&] { answered.set_value(runner->runInQueue(queue)); });
    auto answer = answered.get_future();
    // The bounded wait turns a deadlock into a failed assertion instead of a test that hangs.
    ASSERT_EQ(answer.wait_for(zv::testing::kPatience), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(runner->error(), std::make_error_code(std::errc::resource_deadlock_would_occur));
    EXPECT_FALSE(runner->exited());
}

}  // namespace
}  // namespace macosnative
