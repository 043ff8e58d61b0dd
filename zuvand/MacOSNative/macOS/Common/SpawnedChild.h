#pragma once
// One child process started over posix_spawn with its standard output and standard error on two
// pipes, drained together until both end, with a kill deadline. The command runner's one way of
// running a program.
//
//   SpawnedChild child;
//   if (auto error = child.launch("/bin/echo", {"hi"})) fail(error);
//   auto outcome = child.drain(120s, 5s, onStdout, onStderr);   // blocks until the child ended
//
// The child gets an empty signal mask and default signal actions (the dispatch workers block
// signals, and a child must not inherit that), the caller's environment and working directory,
// and no other descriptor of ours. Move-only; one thread at a time. A child still running when
// the object goes is killed and reaped.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace macosnative {

class SpawnedChild {
public:
    using Sink = std::function<void(std::string_view)>;

    struct Outcome {
        // The exit status, or the number of the signal that ended the child.
        std::int32_t terminationStatus = 0;
        // The deadline passed and the child was ended.
        bool timedOut = false;
    };

    SpawnedChild() = default;
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild();

    // Empty on success; otherwise the launch error (the program is missing, not executable, ...).
    std::error_code launch(const std::string& path, const std::vector<std::string>& args);
    bool launched() const { return pid_ > 0; }

    // Reads both pipes as data comes (each sink gets every piece, then one empty piece at the end
    // of its stream), then reaps the child. Past `deadline` the child gets SIGTERM, past
    // deadline + grace SIGKILL.
    Outcome drain(std::chrono::milliseconds deadline, std::chrono::milliseconds grace, const Sink& out,
                  const Sink& err);

    // Sends a signal to a launched child that was not reaped yet.
    void signal(int number) const;

private:
    void closePipes();

    // Read by signal() from another thread while drain() runs.
    std::atomic<pid_t> pid_{-1};
    int out_ = -1;
    int err_ = -1;
};

}  // namespace macosnative
