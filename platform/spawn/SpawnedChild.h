#pragma once
// One child process started over posix_spawn with its standard output and standard error on two
// pipes, drained together until both end, under a deadline: the one way a program of this tree
// runs another and waits for it.
//
//   SpawnedChild child;
//   if (auto error = child.launch("/bin/echo", {"hi"})) fail(error);
//   std::string out, err;
//   auto outcome = child.drain(Limits{}, keepUpTo(out, kKeptOutput), keepUpTo(err, kKeptOutput));
//
// The child leads a process group of its own, so what it starts is ended with it: past the
// deadline the child and its group get SIGTERM, past the grace SIGKILL. A stream is given up on
// a grace after the SIGKILL (a descendant that left the group may hold it open), and so is the
// reaping: a child the kernel keeps from dying (a call on a file system that never answers) is
// left to a reaper thread, and drain() answers all the same.
//
// The child gets an empty signal mask and default signal actions (the dispatch workers block
// signals, and a child must not inherit that), the caller's environment, working directory and
// standard input, and no other descriptor of ours. Move-only; one thread at a time, except
// signal(). A child still running when the object goes is killed, and reaped by the reaper.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::spawn {

// What a run may take.
struct Limits {
    // From the launch to the SIGTERM.
    std::chrono::milliseconds deadline = std::chrono::seconds(120);
    // From the SIGTERM to the SIGKILL, and from there to giving up on the pipes and the reaping.
    std::chrono::milliseconds grace = std::chrono::seconds(5);
};

// Enough for what any tool the programs run writes; more is read and dropped.
constexpr std::size_t kKeptOutput = 64 * 1024 * 1024;

class SpawnedChild {
public:
    // Gets every piece of one stream as it is read, then one empty piece at its end.
    using Sink = std::function<void(std::string_view)>;

    struct Outcome {
        // Both statuses of a child that was not reaped here.
        static constexpr int kNotReaped = -1;
        // The exit status, or the number of the signal that ended the child.
        std::int32_t terminationStatus = 0;
        // As waitpid gave it.
        int waitStatus = 0;
        // The deadline passed and the child was ended.
        bool timedOut = false;
        // A stream could not be read to its end.
        bool readFailed = false;
        // The child was reaped here, not left to the reaper.
        bool reaped = false;
    };

    SpawnedChild() = default;
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild();

    // Empty on success; otherwise the launch error (the program is missing, not executable, ...).
    std::error_code launch(const std::string& path, const std::vector<std::string>& args);
    bool launched() const { return pid_ > 0; }
    // The child's process id (and its group's), or -1 before the launch and after the reaping.
    pid_t pid() const { return pid_.load(); }

    // Reads both pipes as data comes, then reaps the child, within `limits`.
    Outcome drain(const Limits& limits, const Sink& out, const Sink& err);

    // Sends a signal to a launched child that was not reaped yet, and to its group.
    void signal(int number) const;

private:
    void closePipes();

    // Read by signal() from another thread while drain() runs.
    std::atomic<pid_t> pid_{-1};
    int out_ = -1;
    int err_ = -1;
};

// A sink that appends to `into`, keeping at most `limit` bytes of the stream.
SpawnedChild::Sink keepUpTo(std::string& into, std::size_t limit);

}  // namespace platform::spawn
