#include "src/lib/utils/testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace telemetry::testing {
namespace {

struct Pipe {
    sarvik::unique_fd read;
    sarvik::unique_fd write;
};

std::optional<Pipe> MakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{sarvik::unique_fd(fds[0]), sarvik::unique_fd(fds[1])};
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program, std::vector<std::string> argv,
                                                  ChildOptions options) {
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    // The close-on-exec pipe reads end-of-file once exec has succeeded, or the errno if not.
    auto ready = MakePipe();
    auto input = options.pipes ? MakePipe() : Pipe{};
    auto output = options.pipes ? MakePipe() : Pipe{};
    if (!ready || !input || !output) {
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return nullptr;
    }
    if (pid == 0) {
        if (options.pipes && (dup2(input->read.get(), STDIN_FILENO) < 0 || dup2(output->write.get(), STDOUT_FILENO) < 0)) {
            _exit(126);
        }
        if (options.effectiveUid && setresuid(0, *options.effectiveUid, 0) != 0) {
            _exit(126);
        }
        execv(program.c_str(), args.data());
        const int error = errno;
        (void)!write(ready->write.get(), &error, sizeof error);
        _exit(127);
    }
    ready->write.reset();
    auto child = std::make_unique<ChildProcess>(pid, std::move(input->write), std::move(output->read));
    int error = 0;
    ssize_t got;
    do {
        got = read(ready->read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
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

ChildProcess::ChildProcess(pid_t pid, sarvik::unique_fd input, sarvik::unique_fd output)
    : m_pid(pid), m_input(std::move(input)), m_output(std::move(output)) {}

ChildProcess::~ChildProcess() {
    Stop();
}

void ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (m_input && written < text.size()) {
        const ssize_t n = write(m_input.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_output) {
            return std::nullopt;
        }
        pollfd readable{m_output.get(), POLLIN, 0};
        const int polled = poll(&readable, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = read(m_output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_output.reset();
            return std::nullopt;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = ReadLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line || line->starts_with(prefix)) {
            return line;
        }
    }
}

void ChildProcess::CloseInput() {
    m_input.reset();
}

void ChildProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

}  // namespace telemetry::testing
