/*
 * Starts a program by fork and exec, and kills and reaps it when its object goes. Start blocks on
 * a pipe until the exec's outcome is known; StartAtPid sets the kernel's last process id and calls
 * Start until the wanted id comes up.
 */
#include "src/lib/utils/testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace telemetry::testing {

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program, std::vector<std::string> argv,
                                                  std::optional<uid_t> effectiveUid) {
    // Built before the fork, so the child allocates nothing between fork and exec.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    // The close-on-exec pipe reads end-of-file once exec has succeeded, or the errno if not.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        // The real and saved ids stay 0, so the program can become root again.
        if (effectiveUid && setresuid(0, *effectiveUid, 0) != 0) {
            _exit(126);
        }
        execv(program.c_str(), args.data());
        const int error = errno;
        (void)!write(ready[1], &error, sizeof error);
        _exit(127);
    }
    // While the parent held this end, the read below would never see end-of-file.
    close(ready[1]);
    int error = 0;
    ssize_t got;
    do {
        got = read(ready[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (pid < 0) {
        return nullptr;
    }
    // Made before the result is checked, so that on a failed exec its destructor reaps the child.
    auto child = std::make_unique<ChildProcess>(pid);
    if (got != 0) {
        return nullptr;
    }
    return child;
}

std::unique_ptr<ChildProcess> ChildProcess::StartAtPid(pid_t pid, const std::filesystem::path& program,
                                                       std::vector<std::string> argv) {
    // Other processes may fork in between: try a few times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        {
            std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
            // The kernel hands out the id after the last one: for 500, this writes 499.
            lastPid << (pid - 1);
            if (!lastPid.flush()) {
                return nullptr;
            }
        }
        auto child = Start(program, argv);
        if (child && child->pid() == pid) {
            return child;
        }
    }
    return nullptr;
}

ChildProcess::~ChildProcess() {
    Stop();
}

void ChildProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        // Makes a second Stop, such as the destructor's, do nothing.
        m_pid = -1;
    }
}

}  // namespace telemetry::testing
