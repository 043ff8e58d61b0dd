#pragma once
// Whether the machine's processors are contended, so that a thread with nothing to do should
// block at once instead of spinning for work.
//
// A spinning thread that yields its processor on a contended machine loses it, often for a whole
// time slice of others, and holds whatever role it spins in (the poll, the next job) while it
// waits to run again: it notices its event later than a blocked thread that the kernel wakes
// for it. So a spin is only worth starting when the processors are not all taken. Two signs say
// they are: more runnable threads than processors in a recent look at the kernel's count, or a
// yield that kept its thread off the processor for long, which stops spins for a spell that
// grows with the time it lost (a rival's whole slice stops them for 20 ms, a loss of tens of
// microseconds for less than a millisecond).
//
//   ProcessorContention contention({});       // the kernel's count of runnable threads
//   if (!contention.contended()) ... spin, calling contention.yieldProcessor(deadline) ...
//
// Thread safe: every member may be called from any thread, without locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform::dispatch {

class ProcessorContention {
public:
    // The number of threads of the whole machine that are running or ready to run; nothing when
    // it cannot be told.
    using RunnableThreads = std::function<std::optional<unsigned>()>;

    // An empty function counts the kernel's runnable threads.
    explicit ProcessorContention(RunnableThreads runnableThreads, unsigned processors = 0);
    ProcessorContention(const ProcessorContention&) = delete;
    ProcessorContention& operator=(const ProcessorContention&) = delete;

    // Asked before a spin: takes a new look at the runnable threads when the last one is older
    // than two milliseconds, so a thread that asks often pays for a look rarely.
    bool contended() const;
    // What the last look, while it is recent, and the last yield said, without a new look: for
    // a thread that holds a lock others wait for.
    bool seenContended() const;

    // Between two looks of a spin: yields the processor to a thread that waits for it (on a busy
    // processor that may be the very one the spinner waits for). False once the spin should end:
    // the deadline has passed, or the yield kept this thread off the processor, which marks the
    // processors contended for a spell in proportion to the time lost.
    bool yieldProcessor(std::chrono::steady_clock::time_point deadline) const;

    // The kernel's count, from /proc/loadavg.
    static std::optional<unsigned> kernelRunnableThreads();

private:
    static std::int64_t nowNanoseconds();

    const RunnableThreads runnableThreads_;
    const unsigned processors_;
    mutable std::atomic<std::int64_t> nextLook_{0};        // steady-clock nanoseconds
    mutable std::atomic<bool> overloaded_{false};          // what the last look saw
    mutable std::atomic<std::int64_t> contendedUntil_{0};  // set by a contended yield
};

}  // namespace platform::dispatch
