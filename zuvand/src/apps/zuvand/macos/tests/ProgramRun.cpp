/*
 * Spawns a program with its output going to a temporary file, and learns of its exit from a pipe
 * that hangs up, which allows a wait with a timeout. The exit status is kept once the child is
 * reaped, and from then on its pid is no longer used.
 */
#include "src/apps/zuvand/macos/tests/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

extern char** environ;

namespace zuvand::testing {
namespace {

// The child keeps the write end of this pipe open until it exits (the program never closes
// descriptors it did not open), so the read end hangs up exactly then.
constexpr int kExitPipeInChild = 3;

// A normal exit gives its own code; death by SIGKILL (9) gives 128 + 9 = 137.
int ExitStatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

ProgramRun::ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    char pattern[] = "/tmp/program-run-XXXXXX";
    const sarvik::unique_fd output(::mkstemp(pattern));
    // Copied after mkstemp, which writes the real name over the X's.
    m_outputPath = pattern;
    int exitPipe[2];
    // Returning here leaves the pid at -1, so Started is false. Close-on-exec keeps the original
    // pipe ends out of the child.
    if (!output || ::pipe2(exitPipe, O_CLOEXEC) != 0) return;
    m_exited = sarvik::unique_fd(exitPipe[0]);
    // Closed when the constructor returns; a write end left open in this process would keep the
    // pipe from ever hanging up.
    const sarvik::unique_fd childEnd(exitPipe[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output.get(), STDERR_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, childEnd.get(), kExitPipeInChild);
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, arguments.data(), environ) != 0) m_pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
}

ProgramRun::~ProgramRun() {
    // An unset status means the child is not reaped yet, so the pid is still its own.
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
    pollfd exited{m_exited.get(), POLLIN, 0};
    int ready;
    // An interrupted poll starts over with the full timeout.
    do {
        ready = ::poll(&exited, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    int waitStatus = 0;
    // Does not block for long: the pipe has hung up, so the child is exiting.
    if (::waitpid(m_pid, &waitStatus, 0) != m_pid) return std::nullopt;
    m_status = ExitStatusOf(waitStatus);
    return m_status;
}

std::string ProgramRun::Output() const {
    std::ifstream file(m_outputPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace zuvand::testing
