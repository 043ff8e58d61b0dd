#pragma once
// Runs an external program with arguments (argv only, never through a shell) and keeps its exit
// code, its standard output and standard error as byte strings, and the error of a failed
// launch.
//
//   CommandRunner runner;                                          // for runWithCommand
//   if (!runner.runWithCommand("/bin/echo", {{"hi"}})) log(runner.error()->message());
//
//   auto streaming = std::make_shared<CommandRunner>("/usr/bin/log", args,
//       [](const ByteString& piece) { ... }, nullptr, [](ICommandRunner& r) { ... });
//   streaming->runInQueue(queue);                                  // answers once launched
//   streaming->stop();                                             // SIGTERM, then waits
//
// Both pipes are drained at once while the child runs, so a child that writes more than a pipe
// holds never blocks; what is kept of each is bounded (platform/spawn). Every run has a kill
// deadline (120 s unless set): past it the child and what it started get SIGTERM, and SIGKILL
// after a grace period; the run then answers false with a time-out error (std::errc::timed_out).
// runInQueue answers false with std::errc::resource_deadlock_would_occur when called from an item
// of the queue it is given, which would otherwise wait for itself.
//
// Threading: one runner serves one caller at a time. Stream callbacks run on the thread that
// drains the pipes (the caller of run or stop, or the queue given to runInQueue); the exit
// callback runs there too, exactly once, after exited() is true and exitCode() is stored.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "MacOSNative/macOS/Common/ICommandRunner.h"

namespace macosnative {

class CommandRunner final : public ICommandRunner, public std::enable_shared_from_this<CommandRunner> {
public:
    using StreamCallback = std::function<void(const ByteString&)>;
    using ExitCallback = std::function<void(ICommandRunner&)>;

    static constexpr std::chrono::milliseconds kDefaultKillDeadline = std::chrono::seconds(120);
    static constexpr std::chrono::milliseconds kDefaultKillGrace = std::chrono::seconds(5);

    CommandRunner(std::string path, std::vector<std::string> args, StreamCallback stdoutCallback,
                  StreamCallback stderrCallback, ExitCallback exitCallback);
    CommandRunner(std::string path, std::vector<std::string> args);
    CommandRunner();
    ~CommandRunner() override;

    std::string name() const override;
    std::optional<ByteString> stdOut() const override;
    std::optional<ByteString> stdErr() const override;
    bool exited() const override;
    std::optional<std::int32_t> exitCode() const override;
    std::optional<std::error_code> error() const override;

    // The six output fields can be written as well as read; the run state of the constructed
    // child is not theirs, so a written exited() neither launches nor waits for anything.
    void setName(std::string name);
    void setStdOut(std::optional<ByteString> bytes);
    void setStdErr(std::optional<ByteString> bytes);
    void setExited(bool exited);
    void setExitCode(std::optional<std::int32_t> code);
    void setError(std::optional<std::error_code> error);

    bool run() override;
    bool runInQueue(const std::shared_ptr<platform::dispatch::Queue>& queue) override;
    bool runWithCommand(const std::string& path, const std::optional<std::vector<std::string>>& args) override;
    void stop() override;

    // The time a run may take before its child is ended, and the time between SIGTERM and SIGKILL.
    void setKillDeadline(std::chrono::milliseconds deadline, std::chrono::milliseconds grace = kDefaultKillGrace);

private:
    struct Child;
    enum class State { configured, running, draining, exited };

    bool launch();
    void waitForExit();

    const std::string m_path;
    const std::vector<std::string> m_args;
    const StreamCallback m_stdoutCallback;
    const StreamCallback m_stderrCallback;
    ExitCallback m_exitCallback;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_name;
    std::optional<ByteString> m_stdOut;
    std::optional<ByteString> m_stdErr;
    bool m_exited = false;
    std::optional<std::int32_t> m_exitCode;
    std::optional<std::error_code> m_error;
    State m_state = State::configured;
    std::unique_ptr<Child> m_child;
    std::chrono::milliseconds m_killDeadline = kDefaultKillDeadline;
    std::chrono::milliseconds m_killGrace = kDefaultKillGrace;
};

}  // namespace macosnative
