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

// "/usr/bin/log" gives "log" and a path without a slash is its own name; a path that ends in a
// slash gives an empty name.
std::string NameOf(const std::string& path) {
    if (path.empty()) {
        return "Unknown Command";
    }
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using platform::spawn::SpawnedChild;

// The sink fills the caller's string, which therefore has to outlive the drain that uses the sink.
SpawnedChild::Sink Collect(std::string& into) {
    return platform::spawn::keepUpTo(into, platform::spawn::kKeptOutput);
}

}  // namespace

struct CommandRunner::Child {
    SpawnedChild process;
};

// The name is taken from the member, not from the parameter, which has been moved from by then;
// this relies on m_path being declared before m_name.
CommandRunner::CommandRunner(std::string path, std::vector<std::string> args, StreamCallback stdoutCallback,
                             StreamCallback stderrCallback, ExitCallback exitCallback)
    : m_path(std::move(path)),
      m_args(std::move(args)),
      m_stdoutCallback(std::move(stdoutCallback)),
      m_stderrCallback(std::move(stderrCallback)),
      m_exitCallback(std::move(exitCallback)),
      m_name(NameOf(m_path)),
      m_child(std::make_unique<Child>()) {}

CommandRunner::CommandRunner(std::string path, std::vector<std::string> args)
    : CommandRunner(std::move(path), std::move(args), nullptr, nullptr, nullptr) {}

CommandRunner::CommandRunner() : CommandRunner(std::string(), {}) {}

// Defined here, where Child is complete: the unique_ptr to it could not be destroyed from the
// header, which only declares the type.
CommandRunner::~CommandRunner() = default;

std::string CommandRunner::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

std::optional<ByteString> CommandRunner::stdOut() const {
    std::lock_guard lock(m_mutex);
    return m_stdOut;
}

std::optional<ByteString> CommandRunner::stdErr() const {
    std::lock_guard lock(m_mutex);
    return m_stdErr;
}

bool CommandRunner::exited() const {
    std::lock_guard lock(m_mutex);
    return m_exited;
}

std::optional<std::int32_t> CommandRunner::exitCode() const {
    std::lock_guard lock(m_mutex);
    return m_exitCode;
}

std::optional<std::error_code> CommandRunner::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void CommandRunner::setName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

void CommandRunner::setStdOut(std::optional<ByteString> bytes) {
    std::lock_guard lock(m_mutex);
    m_stdOut = std::move(bytes);
}

void CommandRunner::setStdErr(std::optional<ByteString> bytes) {
    std::lock_guard lock(m_mutex);
    m_stdErr = std::move(bytes);
}

void CommandRunner::setExited(bool exited) {
    std::lock_guard lock(m_mutex);
    m_exited = exited;
}

void CommandRunner::setExitCode(std::optional<std::int32_t> code) {
    std::lock_guard lock(m_mutex);
    m_exitCode = code;
}

void CommandRunner::setError(std::optional<std::error_code> error) {
    std::lock_guard lock(m_mutex);
    m_error = error;
}

void CommandRunner::setKillDeadline(std::chrono::milliseconds deadline, std::chrono::milliseconds grace) {
    std::lock_guard lock(m_mutex);
    m_killDeadline = deadline;
    m_killGrace = grace;
}

bool CommandRunner::launch() {
    std::unique_lock lock(m_mutex);
    if (m_state != State::configured) {
        // The constructed child is launched at most once.
        return false;
    }
    // A failed launch leaves the state at configured, so a wait that follows returns at once
    // instead of waiting for a child that does not exist.
    if (const std::error_code failed = m_child->process.launch(m_path, m_args)) {
        m_error = failed;
        const std::string message = "Could not launch " + m_name + ". Error: " + failed.message();
        // Released before logging, so the runner's mutex is not held during a call into the
        // logger.
        lock.unlock();
        Logger::shared().logWith(Logger::error, message);
        return false;
    }
    m_state = State::running;
    return true;
}

void CommandRunner::waitForExit() {
    std::unique_lock lock(m_mutex);
    if (m_state == State::draining) {
        // Another thread is draining and will store the results; the predicate also covers
        // wake-ups without a change of state. A stream callback must not get here through stop,
        // since it would wait for the very drain it runs in.
        m_changed.wait(lock, [this] { return m_state == State::exited; });
        return;
    }
    if (m_state != State::running) {
        return;
    }
    // Set before the lock is released, so that just one thread drains the child. The deadlines are
    // copied in the same step; a later setKillDeadline does not change this drain.
    m_state = State::draining;
    const auto deadline = m_killDeadline;
    const auto grace = m_killGrace;
    lock.unlock();

    std::string out;
    std::string err;
    // The drain runs without the lock, so the callbacks can read the runner's fields, and stop can
    // take the lock to signal the child. Each stream goes either to its callback or into a local
    // string, never to both.
    const SpawnedChild::Sink outSink =
        m_stdoutCallback ? SpawnedChild::Sink([this](std::string_view piece) { m_stdoutCallback(ByteString(piece)); })
                         : Collect(out);
    const SpawnedChild::Sink errSink =
        m_stderrCallback ? SpawnedChild::Sink([this](std::string_view piece) { m_stderrCallback(ByteString(piece)); })
                         : Collect(err);
    const auto outcome = m_child->process.drain({deadline, grace}, outSink, errSink);

    lock.lock();
    m_exited = true;
    m_exitCode = outcome.terminationStatus;
    // With a callback the pieces have been handed out already, so the stored field keeps what it
    // had instead of becoming an empty text.
    if (!m_stdoutCallback) {
        m_stdOut = std::move(out);
    }
    if (!m_stderrCallback) {
        m_stdErr = std::move(err);
    }
    if (outcome.timedOut) {
        m_error = std::make_error_code(std::errc::timed_out);
    }
    m_state = State::exited;
    // Moved out under the lock and cleared, so it can run once at most; called after the unlock,
    // because it gets the runner and will usually read fields that lock the same mutex.
    ExitCallback exitCallback = std::move(m_exitCallback);
    m_exitCallback = nullptr;
    lock.unlock();
    // Waiters are woken before the exit callback starts, so a concurrent stop can return while
    // that callback is still running.
    m_changed.notify_all();
    if (exitCallback) {
        exitCallback(*this);
    }
}

bool CommandRunner::run() {
    if (!launch()) {
        return false;
    }
    waitForExit();
    std::lock_guard lock(m_mutex);
    // Only a time-out turns a launched run into false. A child that exits with code 1 still gives
    // true, and the caller has to look at exitCode().
    return !(m_error && *m_error == std::errc::timed_out);
}

bool CommandRunner::runInQueue(const std::shared_ptr<platform::dispatch::Queue>& queue) {
    if (!queue) {
        return false;
    }
    if (platform::dispatch::CurrentQueue::isRunningOn(*queue)) {
        // The launch would wait for an item that needs this very queue.
        std::lock_guard lock(m_mutex);
        m_error = std::make_error_code(std::errc::resource_deadlock_would_occur);
        return false;
    }
    auto self = weak_from_this().lock();
    if (!self) {
        // The queue's item keeps the runner alive until its exit; a runner nobody shares cannot be.
        std::lock_guard lock(m_mutex);
        m_error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // Shared between this call and the queue's item, because the item goes on to drain the child
    // after this function has returned.
    auto launched = std::make_shared<std::promise<bool>>();
    auto decided = launched->get_future();
    queue->async([self, launched] {
        const bool ok = self->launch();
        launched->set_value(ok);
        if (ok) {
            self->waitForExit();
        }
    });
    // Blocks until the queue has reached the item and tried the launch, not until the child exits.
    return decided.get();
}

bool CommandRunner::runWithCommand(const std::string& path, const std::optional<std::vector<std::string>>& args) {
    // A child of its own, apart from the constructed one: neither the run state nor the callbacks
    // take part, and stop does not reach it. That is why one runner can serve many such calls.
    SpawnedChild child;
    if (const std::error_code failed = child.launch(path, args.value_or(std::vector<std::string>{}))) {
        std::lock_guard lock(m_mutex);
        m_error = failed;
        return false;
    }
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds grace;
    {
        std::lock_guard lock(m_mutex);
        deadline = m_killDeadline;
        grace = m_killGrace;
    }
    std::string out;
    std::string err;
    const auto outcome = child.drain({deadline, grace}, Collect(out), Collect(err));
    std::lock_guard lock(m_mutex);
    m_exitCode = outcome.terminationStatus;
    m_stdOut = std::move(out);
    m_stdErr = std::move(err);
    if (outcome.timedOut) {
        m_error = std::make_error_code(std::errc::timed_out);
        return false;
    }
    return true;
}

void CommandRunner::stop() {
    {
        std::lock_guard lock(m_mutex);
        // The state cannot move to exited between this test and the signal, as both happen under
        // the lock.
        if (m_state == State::running || m_state == State::draining) {
            m_child->process.signal(SIGTERM);
        }
    }
    // Outside the block above, since waitForExit locks the same mutex. Before a launch or after
    // the exit it returns at once, which makes stop harmless there.
    waitForExit();
}

}  // namespace macosnative
