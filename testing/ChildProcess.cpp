// Starting a child: every pipe, argument and environment entry is made before the fork, so the
// child of a threaded test calls only what is safe there (dup2, sigaction, setresuid, exec).
// Whether the exec succeeded comes back on a close-on-exec pipe: end of file once the program
// runs, the errno of the failed step otherwise.
#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "testing/Pipe.h"

extern char** environ;

namespace zv::testing {
namespace {

// The test's environment with the options' entries added or put in place of their names'.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    for (const std::string& added : entries) {
        const std::string name = added.substr(0, added.find('=') + 1);
        std::erase_if(environment, [&](const std::string& old) { return old.starts_with(name); });
        environment.push_back(added);
    }
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The three pipes of a child; the child's ends are closed across exec, the test's kept.
struct StandardPipes {
    Pipe input{O_CLOEXEC};
    Pipe output{O_CLOEXEC};
    Pipe errors{O_CLOEXEC};
};

// In the child, before its program or body: the pipes as its standard streams, the descriptors
// it keeps, a signal state as fresh as a shell gives (the test may block or ignore signals), its
// users. Only calls that are safe after fork. Returns the errno of a failed step, or 0.
int PrepareChild(const StandardPipes& pipes, const ChildOptions& options) {
    // Above the standard numbers first, so no dup2 below overwrites a pipe end still needed.
    const int input = ::fcntl(pipes.input.read.get(), F_DUPFD_CLOEXEC, 3);
    const int output = ::fcntl(pipes.output.write.get(), F_DUPFD_CLOEXEC, 3);
    const int errors =
        ::fcntl(options.errorsToOutput ? pipes.output.write.get() : pipes.errors.write.get(), F_DUPFD_CLOEXEC, 3);
    if (input < 0 || output < 0 || errors < 0)
        return errno;
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
        return errno;
    ::close(input);
    ::close(output);
    ::close(errors);
    for (const int fd : options.keepDescriptors) {
        if (::fcntl(fd, F_SETFD, 0) != 0)
            return errno;
    }
    struct sigaction initial {};
    initial.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &initial, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.realUid || options.effectiveUid) {
        const uid_t real = options.realUid ? *options.realUid : static_cast<uid_t>(-1);
        const uid_t effective = options.effectiveUid ? *options.effectiveUid : static_cast<uid_t>(-1);
        if (::setresuid(real, effective, static_cast<uid_t>(-1)) != 0)
            return errno;
    }
    return 0;
}

UniqueFd ProcessDescriptor(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int ExitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program, std::vector<std::string> argv,
                                                  const ChildOptions& options) {
    std::vector<char*> arguments = Pointers(argv);
    std::vector<std::string> environment = EnvironmentWith(options.environment);
    std::vector<char*> environmentPointers = Pointers(environment);
    StandardPipes pipes;
    Pipe ready(O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        int error = PrepareChild(pipes, options);
        if (error == 0) {
            ::execve(program.c_str(), arguments.data(), environmentPointers.data());
            error = errno;
        }
        (void)!::write(ready.write.get(), &error, sizeof error);
        ::_exit(127);
    }
    ready.write.reset();
    auto child = std::make_unique<ChildProcess>(
        Parts{pid, std::move(pipes.input.write), std::move(pipes.output.read), std::move(pipes.errors.read)});
    int error = 0;
    ssize_t got;
    do {
        got = ::read(ready.read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got != 0)
        return nullptr;  // the child exits at once; the object reaps it
    return child;
}

std::unique_ptr<ChildProcess> ChildProcess::StartAtPid(pid_t pid, const std::filesystem::path& program,
                                                       std::vector<std::string> argv) {
    // Other processes may fork in between: a few tries.
    for (int attempt = 0; attempt < 20; ++attempt) {
        {
            std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
            lastPid << (pid - 1);
            if (!lastPid.flush())
                return nullptr;
        }
        auto child = Start(program, argv);
        if (child && child->pid() == pid)
            return child;
    }
    return nullptr;
}

std::unique_ptr<ChildProcess> ChildProcess::Fork(const std::function<void()>& body, const ChildOptions& options) {
    StandardPipes pipes;
    // What the test's stdio holds back would otherwise be printed twice, by the child too.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        if (PrepareChild(pipes, options) != 0)
            ::_exit(126);
        // No exec closes the pipes' own ends here: a copy of the input's write end would keep
        // the child from ever seeing the end of its input.
        for (const Pipe* pipe : {&pipes.input, &pipes.output, &pipes.errors}) {
            ::close(pipe->read.get());
            ::close(pipe->write.get());
        }
        int status = 0;
        try {
            body();
        } catch (...) {
            status = 125;
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    return std::make_unique<ChildProcess>(
        Parts{pid, std::move(pipes.input.write), std::move(pipes.output.read), std::move(pipes.errors.read)});
}

ChildProcess::ChildProcess(Parts parts)
    : m_pid(parts.pid), m_input(std::move(parts.input)), m_exited(ProcessDescriptor(parts.pid)) {
    std::vector<PipeReader::Stream> streams;
    streams.push_back({std::move(parts.output), &m_output});
    streams.push_back({std::move(parts.errors), &m_errors});
    m_reader = std::make_unique<PipeReader>(std::move(streams));
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Write(std::string_view bytes) {
    // A child that has gone raises SIGPIPE on this thread: held back and taken, the write just fails.
    sigset_t pipeSignal;
    sigset_t previous;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    if (!m_input)
        return false;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_input.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (errno == EPIPE) {
                const timespec now{};
                ::sigtimedwait(&pipeSignal, nullptr, &now);
            }
            written = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

bool ChildProcess::WriteLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    return Write(text);
}

void ChildProcess::CloseInput() {
    m_input.reset();
}

std::optional<std::string> ChildProcess::NextLine(std::chrono::nanoseconds timeout) {
    return m_output.Next(timeout);
}

std::optional<std::string> ChildProcess::WaitForLine(std::string_view prefix, std::chrono::nanoseconds timeout) {
    return m_output.TakeFirst(prefix, timeout);
}

std::optional<std::string> ChildProcess::WaitForLineWhere(const LineQueue::Match& matches,
                                                          std::chrono::nanoseconds timeout) {
    return m_output.TakeFirst(matches, timeout);
}

bool ChildProcess::Signal(int signalNumber) {
    return !m_status && ::kill(m_pid, signalNumber) == 0;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::nanoseconds timeout) {
    if (m_status)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int waitStatus = 0;
        const pid_t reaped = ::waitpid(m_pid, &waitStatus, WNOHANG);
        if (reaped == m_pid || (reaped < 0 && errno != EINTR)) {
            // A child someone else reaped (a waitpid(-1) of the code under test) has no status.
            Reaped(reaped == m_pid ? std::optional(waitStatus) : std::nullopt);
            return m_status;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return std::nullopt;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        if (m_exited) {
            pollfd exited{m_exited.get(), POLLIN, 0};
            ::poll(&exited, 1, static_cast<int>(wait.count()));
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kStep, left));
        }
    }
}

void ChildProcess::Stop() {
    if (m_status)
        return;
    ::kill(m_pid, SIGKILL);
    int waitStatus = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &waitStatus, 0);
    } while (reaped < 0 && errno == EINTR);
    Reaped(reaped == m_pid ? std::optional(waitStatus) : std::nullopt);
}

void ChildProcess::Reaped(std::optional<int> waitStatus) {
    m_status = waitStatus ? ExitStatusOf(*waitStatus) : -1;
    m_exited.reset();
    // The child's own bytes are all in the pipes by now; others may still hold them open.
    m_reader->CatchUp(kPatience);
}

}  // namespace zv::testing
