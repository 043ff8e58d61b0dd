// A child process for a test: a program started with an argument vector (never through a shell)
// or a function run in a forked copy of the test, its standard input, output and error piped to
// the test. Killed and reaped when the object goes, if it still runs.
//
// Every line the child prints on its output is kept in a queue until a reader takes it:
// WaitForLine takes the first line with a given start and leaves the lines before it queued, so
// a test that awaits "sent ..." and then "reply ..." finds both whichever came first. NextLine
// takes lines in the order they came. A thread of the object reads the pipes all the time, so a
// child never blocks on output the test has not read yet. The child starts with SIGPIPE at its
// default and no signal blocked, whatever the test set for itself.
//
//   auto service = ChildProcess::Start(path, {"kv7etlm", "--mute"});
//   ASSERT_TRUE(service);
//   ASSERT_TRUE(service->WaitForLine("listening", 5s));
//   service->WriteLine("send {...}");
//   EXPECT_EQ(service->WaitForLine("sent ", 5s), "sent Success");
//   EXPECT_EQ(service->WaitForExit(5s), 0) << service->Errors();
//
// Lines may be awaited on several threads at once; the rest is for one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/Eventually.h"
#include "testing/LineQueue.h"
#include "testing/PipeReader.h"
#include "testing/UniqueFd.h"

namespace zv::testing {

// The status that runs built on ChildProcess answer for a child that could not start or did not
// end in time.
inline constexpr int kNoExitStatus = -1;

struct ChildOptions {
    // The child's real and effective user ids; ids not given stay the test's (root's).
    std::optional<uid_t> realUid;
    std::optional<uid_t> effectiveUid;
    // "NAME=value" entries added to (or replacing those of) the test's environment.
    std::vector<std::string> environment;
    // Descriptors of the test the child keeps open at their numbers, close-on-exec or not.
    std::vector<int> keepDescriptors;
    // The child's standard error goes to its output, as "2>&1" would send it.
    bool errorsToOutput = false;

    // Effective user `uid`; the real id stays root, so the child may become root again.
    static ChildOptions AsUser(uid_t uid) {
        ChildOptions options;
        options.effectiveUid = uid;
        return options;
    }
};

class ChildProcess {
public:
    // argv[0] is given apart from the program's path, so a test can make it lie. Returns once the
    // program runs (its exec succeeded); nothing when it could not be started.
    static std::unique_ptr<ChildProcess> Start(const std::filesystem::path& program, std::vector<std::string> argv,
                                               const ChildOptions& options = {});
    // The same, started under exactly `pid` (which must be free), to show a process id being
    // reused. Needs root (it steers the kernel's next process id); nothing when the id could not
    // be had, other processes of the machine may take it first.
    static std::unique_ptr<ChildProcess> StartAtPid(pid_t pid, const std::filesystem::path& program,
                                                    std::vector<std::string> argv);
    // Runs `body` in a forked copy of the test, which ends with status 0 when it returns (125 when
    // it throws) and never runs the rest of the test. The body should print with the stdio
    // streams or write(2), and may call only what is safe in a child of a threaded process.
    static std::unique_ptr<ChildProcess> Fork(const std::function<void()>& body, const ChildOptions& options = {});

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's id, kept after it ended.
    pid_t pid() const { return m_pid; }

    // Writes to the child's input; false when the child no longer reads it.
    bool Write(std::string_view bytes);
    bool WriteLine(std::string_view line);
    // Ends the child's input: a program that reads it to its end then ends.
    void CloseInput();

    // The oldest output line not taken yet, without its line end; nothing when none came in time
    // or the output ended without one.
    std::optional<std::string> NextLine(std::chrono::nanoseconds timeout = kPatience);
    // The oldest output line that starts with `prefix`; every other line stays queued.
    std::optional<std::string> WaitForLine(std::string_view prefix, std::chrono::nanoseconds timeout = kPatience);
    std::optional<std::string> WaitForLineWhere(const LineQueue::Match& matches,
                                                std::chrono::nanoseconds timeout = kPatience);
    // Everything the child printed on its output (taken lines too) and on its error so far; all
    // of it once WaitForExit has returned a status.
    std::string Output() const { return m_output.Text(); }
    std::string Errors() const { return m_errors.Text(); }

    // Sends the signal while the child runs; false when it has been reaped already.
    bool Signal(int signalNumber);
    // The exit status (128 + the signal for a child a signal ended); nothing when it still runs
    // after `timeout`.
    std::optional<int> WaitForExit(std::chrono::nanoseconds timeout = kPatience);
    // Kills and reaps the child now, if it still runs.
    void Stop();

    // What Start and Fork hand over once the child exists; not for tests.
    struct Parts {
        pid_t pid;
        UniqueFd input;
        UniqueFd output;
        UniqueFd errors;
    };
    explicit ChildProcess(Parts parts);

private:
    // Nothing for a child that someone else reaped: its status is -1 then.
    void Reaped(std::optional<int> waitStatus);

    pid_t m_pid;
    UniqueFd m_input;
    UniqueFd m_exited;  // readable once the child has exited (a process descriptor), when the kernel has them
    std::optional<int> m_status;
    LineQueue m_output;
    LineQueue m_errors;
    std::unique_ptr<PipeReader> m_reader;  // last: it ends before the queues it fills
};

}  // namespace zv::testing
