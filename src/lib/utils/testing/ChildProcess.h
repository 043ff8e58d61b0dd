#pragma once
// Test support: a child process running a program until the object goes away (killed and
// reaped then). Start returns once the child runs the program (after its exec).
//
//   auto child = telemetry::testing::ChildProcess::Start("/bin/sleep", {"sleep", "30"});
//   checks(child->pid());

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telemetry::testing {

class ChildProcess {
public:
    // argv[0] is given separately from the program path, so tests can make it lie. Nothing when
    // the program cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::filesystem::path& program, std::vector<std::string> argv,
                                               std::optional<uid_t> effectiveUid = std::nullopt);
    // The same, started under exactly `pid` (which must be free), so tests can show a process id
    // being reused. Needs root (it steers the kernel's next process id); nothing when the id
    // could not be had.
    static std::unique_ptr<ChildProcess> StartAtPid(pid_t pid, const std::filesystem::path& program,
                                                    std::vector<std::string> argv);

    // Takes over a running child (killed and reaped by the destructor).
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Kills and reaps the child now.
    void Stop();

private:
    pid_t m_pid;
};

}  // namespace telemetry::testing
