#pragma once
// Test support: one run of a program whose exit the test waits for, with its standard output
// and error collected in a file. Killed and reaped when the object goes, if still running.
//
//   ProgramRun zuvand(installedPath, {"zuvand", "-c", dir});
//   auto status = zuvand.WaitForExit(2s);   // the exit status, or nothing when still running
//   EXPECT_EQ(zuvand.Output(), "");

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/base/Handles.h"

namespace zuvand::testing {

class ProgramRun {
public:
    ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& argv);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void Signal(int signalNumber) const;
    // The exit status (128 + the signal for a killed program); nothing when it runs on.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    // Everything the program wrote to standard output and error so far.
    std::string Output() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    sarvik::unique_fd m_exited;  // hangs up when the program exits
    std::filesystem::path m_outputPath;
};

}  // namespace zuvand::testing
