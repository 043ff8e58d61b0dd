// poll(2) over the two read ends; the kill steps are the poll's time-outs. A child may close its
// output and go on running: then the reaping waits in short steps, under the same steps.
#include "platform/spawn/SpawnedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/dispatch/SignalMask.h"

extern char** environ;

namespace platform::spawn {
namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep between two looks at a child that closed its pipes but has not ended.
constexpr int kReapStepMs = 20;

// Ties the two posix_spawn objects to a scope, so each return path of launch() destroys them.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Owns both ends of one pipe and closes what it still holds. Both ends are -1 when the pipe could
// not be made.
class PipePair {
public:
    PipePair() {
        if (pipe2(ends_.data(), O_CLOEXEC) != 0) {
            ends_ = {-1, -1};
        }
    }
    ~PipePair() {
        for (int end : ends_) {
            if (end >= 0) {
                close(end);
            }
        }
    }
    PipePair(const PipePair&) = delete;
    PipePair& operator=(const PipePair&) = delete;

    bool valid() const { return ends_[0] >= 0; }
    int writing() const { return ends_[1]; }
    // Hands the read end to the caller, who must close it; the -1 left behind keeps the destructor
    // away from it.
    int takeReading() { return std::exchange(ends_[0], -1); }

private:
    std::array<int, 2> ends_{-1, -1};
};

// Nobody waits for the reaper: it ends when the kernel lets the child go. Without a thread to be
// had, the child stays a zombie until this process ends.
void leaveToReaper(pid_t pid) {
    if (auto reaper = dispatch::startThreadWithSignalsBlocked([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        })) {
        reaper->detach();
    }
}

// Exit code 15 and death by SIGTERM both give 15 here; the raw wait status tells them apart.
std::int32_t terminationStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status);
    }
    return status;
}

// The cast drops fractions, so one millisecond is added: 0.4 ms left gives 1, not a 0 that would
// make the loop spin. A moment 50 ms past gives 0, since a negative time-out would make poll wait
// for ever. Waits are capped at an hour, after which the loop simply asks again.
int pollTimeout(Clock::time_point next) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 1000 * 60 * 60));
}

}  // namespace

SpawnedChild::~SpawnedChild() {
    closePipes();
    if (const pid_t pid = pid_.load(); pid > 0) {
        signal(SIGKILL);
        // SIGKILL may not have taken effect yet, and a destructor should not block, so a child not
        // yet reapable goes to the reaper.
        if (waitpid(pid, nullptr, WNOHANG) != pid) {
            leaveToReaper(pid);
        }
    }
}

void SpawnedChild::closePipes() {
    for (int* end : {&out_, &err_}) {
        if (*end >= 0) {
            close(*end);
            *end = -1;
        }
    }
}

std::error_code SpawnedChild::launch(const std::string& path, const std::vector<std::string>& args) {
    // A program the caller may not execute fails its exec with the same error; knowing it first
    // spares making a child only to see it fail (a tool this machine lacks, at every sample).
    if (path.empty()) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
        return std::error_code(errno, std::generic_category());
    }
    PipePair out;
    PipePair err;
    if (!out.valid() || !err.valid()) {
        return std::error_code(errno, std::generic_category());
    }
    SpawnSetup setup;
    // The duplicates on 1 and 2 stay open across exec, while the original pipe descriptors close
    // there.
    posix_spawn_file_actions_adddup2(&setup.actions_, out.writing(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions_, err.writing(), STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes_, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    // The actions of these two signals cannot be changed, so they are left out of the set.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
    // Group 0 means a new group whose id is the child's own pid, which is what lets signal()
    // address it as -pid.
    posix_spawnattr_setpgroup(&setup.attributes_, 0);
    posix_spawnattr_setflags(&setup.attributes_,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and takes the path as it is,
    // without a search through PATH.
    const int failed = posix_spawn(&pid, path.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ);
    if (failed != 0) {
        return std::error_code(failed, std::generic_category());
    }
    pid_ = pid;
    // Only the read ends leave the pairs. The write ends close when launch() returns; if this
    // process kept one, drain() would not see the end of the stream.
    out_ = out.takeReading();
    err_ = err.takeReading();
    return {};
}

void SpawnedChild::signal(int number) const {
    // The check matters because kill() with -1 addresses every process the caller may signal.
    if (const pid_t pid = pid_.load(); pid > 0) {
        // The group first: once the child itself is gone, its id may name another process.
        kill(-pid, number);
        kill(pid, number);
    }
}

SpawnedChild::Outcome SpawnedChild::drain(const Limits& limits, const Sink& out, const Sink& err) {
    Outcome outcome;
    const pid_t pid = pid_.load();
    if (pid <= 0) {
        return outcome;
    }
    // Times count from this call. With the default limits SIGTERM is due after 120 s, SIGKILL
    // after 125 s and giving up after 130 s.
    const auto termAt = Clock::now() + limits.deadline;
    const auto killAt = termAt + limits.grace;
    const auto giveUpAt = killAt + limits.grace;
    bool termSent = false;
    bool killSent = false;
    const auto stepKill = [&] {
        const auto now = Clock::now();
        if (!termSent && now >= termAt) {
            signal(SIGTERM);
            termSent = outcome.timedOut = true;
        }
        if (!killSent && now >= killAt) {
            signal(SIGKILL);
            killSent = true;
        }
    };
    const auto nextStep = [&] { return !termSent ? termAt : !killSent ? killAt : giveUpAt; };
    const auto givenUp = [&] { return killSent && Clock::now() >= giveUpAt; };

    char buffer[64 * 1024];
    while (out_ >= 0 || err_ >= 0) {
        // poll skips negative descriptors, so a stream that has ended keeps its slot and the index
        // still tells output from errors.
        std::array<pollfd, 2> watched{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
        const int ready = poll(watched.data(), watched.size(), pollTimeout(nextStep()));
        if (ready < 0 && errno != EINTR) {
            outcome.readFailed = true;
            break;
        }
        // Runs after every wake-up, not just after a time-out, because a child that writes without
        // pause would otherwise hold off the deadline.
        stepKill();
        if (givenUp()) {
            break;  // a descendant that left the group keeps the pipes open
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            int& end = i == 0 ? out_ : err_;
            if (end < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // One read per ready stream and round, so a busy stream cannot starve the other and
            // leave the child blocked on a full pipe.
            const ssize_t got = read(end, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            const Sink& sink = i == 0 ? out : err;
            // A read error ends the stream just as end of file does, and the sink still gets its
            // empty closing piece.
            if (got <= 0) {
                outcome.readFailed = outcome.readFailed || got < 0;
                close(end);
                end = -1;
                sink(std::string_view());
            } else {
                // The view points into the shared buffer and holds only during the call; a sink
                // must copy what it keeps.
                sink(std::string_view(buffer, static_cast<std::size_t>(got)));
            }
        }
    }
    // After an early break a pipe may still be open. Closing it makes further writes fail instead
    // of blocking a child that is about to be waited for.
    closePipes();

    int status = 0;
    for (;;) {
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            outcome.reaped = true;
            break;
        }
        // Typically ECHILD, when there is no such child left to wait for; the outcome then carries
        // kNotReaped.
        if (reaped < 0 && errno != EINTR) {
            break;
        }
        if (givenUp()) {
            leaveToReaper(pid);
            break;
        }
        // A poll without descriptors is a plain sleep, at most 20 ms and shorter when a kill step
        // is due sooner.
        poll(nullptr, 0, std::min(pollTimeout(nextStep()), kReapStepMs));
        stepKill();
    }
    // From here on signal() and the destructor do nothing, even when the reaper still waits for
    // the child.
    pid_ = -1;
    outcome.waitStatus = outcome.reaped ? status : Outcome::kNotReaped;
    outcome.terminationStatus = outcome.reaped ? terminationStatus(status) : Outcome::kNotReaped;
    return outcome;
}

// The string must outlive the sink, and what it already holds counts towards the limit: with a
// limit of 10 and 8 bytes present, a piece of 5 adds 2. A full string adds nothing, yet the stream
// is still read on, so the child does not block.
SpawnedChild::Sink keepUpTo(std::string& into, std::size_t limit) {
    return
        [&into, limit](std::string_view piece) { into.append(piece.substr(0, limit - std::min(limit, into.size()))); };
}

}  // namespace platform::spawn
