// Test support: a child process running `program` (a copy of sleep by default) for 30 s, killed
// and reaped when the object goes away or at Reap().
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace platform::process::testing {

class SleepingChild {
public:
    explicit SleepingChild(const std::filesystem::path& program = "/bin/sleep") {
        const char* argv[] = {program.c_str(), "30", nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
                  0);
    }
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;
    ~SleepingChild() { Reap(); }

    pid_t pid() const { return m_pid; }

    void Reap() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

}  // namespace platform::process::testing
