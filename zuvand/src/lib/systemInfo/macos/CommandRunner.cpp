// The command runs as popen runs it, "/bin/sh -c <command>" with the caller's environment and
// standard input, but with its error output on a pipe of its own beside its output. Both are read
// as they come, so that neither can fill up and stall the tool, and what the tool said on its
// error output is logged once it has ended instead of reaching the service's own.
#include "src/lib/systemInfo/macos/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "sarvik/base/Handles.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/systemInfo/macos/SystemInfoLogger.h"

extern char** environ;

namespace telemetry {
namespace {

constexpr std::size_t kBlockSize = 1024;
// Enough for any complaint of a tool; the rest of a longer one is read and dropped.
constexpr std::size_t kMaxErrorText = 4096;

class SpawnFileActions {
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    bool Dup(int fd, int target) { return posix_spawn_file_actions_adddup2(&m_actions, fd, target) == 0; }
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

struct PipeEnds {
    sarvik::unique_fd read;
    sarvik::unique_fd write;
};

std::optional<PipeEnds> OpenPipe() {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    PipeEnds ends{sarvik::unique_fd(fds[0]), sarvik::unique_fd(fds[1])};
    // Only the child's copies on its descriptors 1 and 2 are to outlive the spawn.
    if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;
    return ends;
}

// One of the child's streams, read until it ends; at most `keep` bytes of it are kept.
struct ChildStream {
    sarvik::unique_fd fd;
    std::size_t keep;
    std::string text;

    // False when the stream cannot be read.
    bool ReadSome() {
        char block[kBlockSize];
        const ssize_t count = ::read(fd.get(), block, sizeof block);
        if (count < 0)
            return errno == EINTR;
        if (count == 0)
            fd.reset();
        text.append(block, std::min(static_cast<std::size_t>(count), keep - text.size()));
        return true;
    }
};

bool ReadToTheEnd(ChildStream& output, ChildStream& errors) {
    while (output.fd || errors.fd) {
        // poll passes over an ended stream's -1.
        pollfd ready[2] = {{output.fd.get(), POLLIN, 0}, {errors.fd.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready[0].revents != 0 && !output.ReadSome())
            return false;
        if (ready[1].revents != 0 && !errors.ReadSome())
            return false;
    }
    return true;
}

// The wait status, or -1.
int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// The tool's lines on one log line.
std::string OneLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line;
    for (const char c : text) {
        if (c == '\n')
            line += " | ";
        else if (c != '\r')
            line += c;
    }
    return line;
}

}  // namespace

sarvik::expected<CommandResult, TlmStatus> CommandRunner::Run(const std::string& command) const {
    auto output = OpenPipe();
    auto errors = OpenPipe();
    SpawnFileActions actions;
    if (!output || !errors || !actions.Dup(output->write.get(), STDOUT_FILENO) ||
        !actions.Dup(errors->write.get(), STDERR_FILENO))
        return sarvik::unexpected(TlmStatus::Unexpected);
    char shell[] = "sh";
    char option[] = "-c";
    std::string line = command;
    char* const arguments[] = {shell, option, line.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", actions.Get(), nullptr, arguments, environ) != 0)
        return sarvik::unexpected(TlmStatus::Unexpected);
    output->write.reset();
    errors->write.reset();

    ChildStream outputStream{std::move(output->read), std::string::npos, {}};
    ChildStream errorStream{std::move(errors->read), kMaxErrorText, {}};
    const bool read = ReadToTheEnd(outputStream, errorStream);
    // A child still writing after a failed read ends on a broken pipe instead of waiting for us.
    outputStream.fd.reset();
    errorStream.fd.reset();
    const int status = WaitForExit(pid);
    if (!errorStream.text.empty())
        macos::SystemInfoLogger()->Warn(sarvik::SourceLocation::Current(), "Command {} wrote to its error output: {}",
                                        command, OneLine(errorStream.text));
    if (!read || status == -1)
        return sarvik::unexpected(TlmStatus::Unexpected);
    return CommandResult{std::move(outputStream.text), (status >> 8) & 0xFF};
}

std::string CommandRunner::QuoteForShell(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace telemetry
