// The constructed child goes configured -> running -> draining -> exited; whoever waits for its
// exit first drains it, and a second waiter (stop while runInQueue's item drains) waits for that.
#include "MacOSNative/macOS/Common/CommandRunner.h"

#include <signal.h>

#include <future>

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/dispatch/CurrentQueue.h"
#include "platform/spawn/SpawnedChild.h"

namespace macosnative {
namespace {

std::string NameOf(const std::string& path) {
    if (path.empty()) {
        return "Unknown Command";
    }
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using platform::spawn::SpawnedChild;

SpawnedChild::Sink Collect(std::string& into) {
    return platform::spawn::keepUpTo(into, platform::spawn::kKeptOutput);
}

}  // namespace

struct CommandRunner::Child {
    SpawnedChild process;
};

CommandRunner::CommandRunner(std::string path, std::vector<std::string> args, StreamCallback stdoutCallback,
                             StreamCallback stderrCallback, ExitCallback exitCallback)
    : path_(std::move(path)),
      args_(std::move(args)),
      stdoutCallback_(std::move(stdoutCallback)),
      stderrCallback_(std::move(stderrCallback)),
      exitCallback_(std::move(exitCallback)),
      name_(NameOf(path_)),
      child_(std::make_unique<Child>()) {}

CommandRunner::CommandRunner(std::string path, std::vector<std::string> args)
    : CommandRunner(std::move(path), std::move(args), nullptr, nullptr, nullptr) {}

CommandRunner::CommandRunner() : CommandRunner(std::string(), {}) {}

CommandRunner::~CommandRunner() = default;

std::string CommandRunner::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::optional<ByteString> CommandRunner::stdOut() const {
    std::lock_guard lock(mutex_);
    return stdOut_;
}

std::optional<ByteString> CommandRunner::stdErr() const {
    std::lock_guard lock(mutex_);
    return stdErr_;
}

bool CommandRunner::exited() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

std::optional<std::int32_t> CommandRunner::exitCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
}

std::optional<std::error_code> CommandRunner::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void CommandRunner::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void CommandRunner::setStdOut(std::optional<ByteString> bytes) {
    std::lock_guard lock(mutex_);
    stdOut_ = std::move(bytes);
}

void CommandRunner::setStdErr(std::optional<ByteString> bytes) {
    std::lock_guard lock(mutex_);
    stdErr_ = std::move(bytes);
}

void CommandRunner::setExited(bool exited) {
    std::lock_guard lock(mutex_);
    exited_ = exited;
}

void CommandRunner::setExitCode(std::optional<std::int32_t> code) {
    std::lock_guard lock(mutex_);
    exitCode_ = code;
}

void CommandRunner::setError(std::optional<std::error_code> error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

void CommandRunner::setKillDeadline(std::chrono::milliseconds deadline, std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex_);
    killDeadline_ = deadline;
    killGrace_ = grace;
}

bool CommandRunner::launch() {
    std::unique_lock lock(mutex_);
    if (state_ != State::configured) {
        // The constructed child is launched at most once.
        return false;
    }
    if (const std::error_code failed = child_->process.launch(path_, args_)) {
        error_ = failed;
        const std::string message = "Could not launch " + name_ + ". Error: " + failed.message();
        lock.unlock();
        Logger::shared().logWith(Logger::error, message);
        return false;
    }
    state_ = State::running;
    return true;
}

void CommandRunner::waitForExit() {
    std::unique_lock lock(mutex_);
    if (state_ == State::draining) {
        changed_.wait(lock, [this] { return state_ == State::exited; });
        return;
    }
    if (state_ != State::running) {
        return;
    }
    state_ = State::draining;
    const auto deadline = killDeadline_;
    const auto grace = killGrace_;
    lock.unlock();

    std::string out;
    std::string err;
    const SpawnedChild::Sink outSink =
        stdoutCallback_ ? SpawnedChild::Sink([this](std::string_view piece) { stdoutCallback_(ByteString(piece)); })
                        : Collect(out);
    const SpawnedChild::Sink errSink =
        stderrCallback_ ? SpawnedChild::Sink([this](std::string_view piece) { stderrCallback_(ByteString(piece)); })
                        : Collect(err);
    const auto outcome = child_->process.drain({deadline, grace}, outSink, errSink);

    lock.lock();
    exited_ = true;
    exitCode_ = outcome.terminationStatus;
    if (!stdoutCallback_) {
        stdOut_ = std::move(out);
    }
    if (!stderrCallback_) {
        stdErr_ = std::move(err);
    }
    if (outcome.timedOut) {
        error_ = std::make_error_code(std::errc::timed_out);
    }
    state_ = State::exited;
    ExitCallback exitCallback = std::move(exitCallback_);
    exitCallback_ = nullptr;
    lock.unlock();
    changed_.notify_all();
    if (exitCallback) {
        exitCallback(*this);
    }
}

bool CommandRunner::run() {
    if (!launch()) {
        return false;
    }
    waitForExit();
    std::lock_guard lock(mutex_);
    return !(error_ && *error_ == std::errc::timed_out);
}

bool CommandRunner::runInQueue(const std::shared_ptr<platform::dispatch::Queue>& queue) {
    if (!queue) {
        return false;
    }
    if (platform::dispatch::CurrentQueue::isRunningOn(*queue)) {
        // The launch would wait for an item that needs this very queue.
        std::lock_guard lock(mutex_);
        error_ = std::make_error_code(std::errc::resource_deadlock_would_occur);
        return false;
    }
    auto self = weak_from_this().lock();
    if (!self) {
        // The queue's item keeps the runner alive until its exit; a runner nobody shares cannot be.
        std::lock_guard lock(mutex_);
        error_ = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    auto launched = std::make_shared<std::promise<bool>>();
    auto decided = launched->get_future();
    queue->async([self, launched] {
        const bool ok = self->launch();
        launched->set_value(ok);
        if (ok) {
            self->waitForExit();
        }
    });
    return decided.get();
}

bool CommandRunner::runWithCommand(const std::string& path, const std::optional<std::vector<std::string>>& args) {
    SpawnedChild child;
    if (const std::error_code failed = child.launch(path, args.value_or(std::vector<std::string>{}))) {
        std::lock_guard lock(mutex_);
        error_ = failed;
        return false;
    }
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds grace;
    {
        std::lock_guard lock(mutex_);
        deadline = killDeadline_;
        grace = killGrace_;
    }
    std::string out;
    std::string err;
    const auto outcome = child.drain({deadline, grace}, Collect(out), Collect(err));
    std::lock_guard lock(mutex_);
    exitCode_ = outcome.terminationStatus;
    stdOut_ = std::move(out);
    stdErr_ = std::move(err);
    if (outcome.timedOut) {
        error_ = std::make_error_code(std::errc::timed_out);
        return false;
    }
    return true;
}

void CommandRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::running || state_ == State::draining) {
            child_->process.signal(SIGTERM);
        }
    }
    waitForExit();
}

}  // namespace macosnative
