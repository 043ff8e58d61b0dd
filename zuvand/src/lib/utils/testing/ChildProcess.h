#pragma once
// Test support: a child process running a program until the object goes away (killed and
// reaped then). Start returns once the child runs the program (after its exec). A child started
// with pipes is driven through its standard input and output, one line at a time, with a
// deadline on every read.
//
//   auto child = telemetry::testing::ChildProcess::Start("/bin/sleep", {"sleep", "30"});
//   checks(child->pid());
//
//   auto peer = ChildProcess::Start(path, {"kv7etlm", guid}, ChildOptions::Piped());
//   ASSERT_EQ(peer->ReadLine(5s), "LISTENING");
//   peer->WriteLine("SEND 0200...");

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/base/Handles.h"

namespace telemetry::testing {

struct ChildOptions {
    // Run with this effective user id (the real and saved ids stay root).
    std::optional<uid_t> effectiveUid;
    // Connect the child's standard input and output to the test.
    bool pipes = false;

    static ChildOptions AsUser(uid_t uid) {
        ChildOptions options;
        options.effectiveUid = uid;
        return options;
    }
    static ChildOptions Piped() {
        ChildOptions options;
        options.pipes = true;
        return options;
    }
};

class ChildProcess {
public:

    // argv[0] is given separately from the program path, so tests can make it lie. Nothing when
    // the program cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::filesystem::path& program, std::vector<std::string> argv,
                                               ChildOptions options = {});

    // The same, started under exactly `pid` (which must be free), so tests can show a process id
    // being reused. Needs root (it steers the kernel's next process id); nothing when the id
    // could not be had.
    static std::unique_ptr<ChildProcess> StartAtPid(pid_t pid, const std::filesystem::path& program,
                                                    std::vector<std::string> argv);

    ChildProcess(pid_t pid, sarvik::unique_fd input, sarvik::unique_fd output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    void WriteLine(const std::string& line);
    // The next line without its line end; nothing when none came in time or the output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix` and returns it; nothing when none came in time.
    std::optional<std::string> WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    // Closes the child's input, which ends a program that reads it to its end.
    void CloseInput();

    // Kills and reaps the child now.
    void Stop();

private:
    pid_t m_pid;
    sarvik::unique_fd m_input;
    sarvik::unique_fd m_output;
    std::string m_pending;
};

}  // namespace telemetry::testing
