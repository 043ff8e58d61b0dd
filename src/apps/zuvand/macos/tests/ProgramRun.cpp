/*
 * Runs a program with its standard output and error gathered in one temporary file, and polls for
 * its end. The constructor spawns the child, WaitForExit reaps it and stores its status, and the
 * destructor kills and reaps a child that has no stored status before it removes the file. Signal
 * and the destructor check that status first, since a reaped process id may belong to another
 * process.
 */
#include "src/apps/zuvand/macos/tests/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zuvand::testing {

ProgramRun::ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array, and the path
    // is copied only after the call.
    char pattern[] = "/tmp/program-run-XXXXXX";
    const int output = ::mkstemp(pattern);
    m_outputPath = pattern;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    // A failed spawn leaves -1, so Signal does nothing and WaitForExit returns nothing at once.
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, arguments.data(), environ) != 0) m_pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output);
}

ProgramRun::~ProgramRun() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(m_outputPath, ignored);
}

void ProgramRun::Signal(int signalNumber) const {
    if (m_pid > 0 && !m_status) ::kill(m_pid, signalNumber);
}

std::optional<int> ProgramRun::WaitForExit(std::chrono::milliseconds timeout) {
    if (m_status || m_pid <= 0) return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // An exit with 3 gives 3; a child ended by SIGKILL (9) gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        // Checked after waitpid, so a zero timeout still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ProgramRun::Output() const {
    std::ifstream file(m_outputPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace zuvand::testing
