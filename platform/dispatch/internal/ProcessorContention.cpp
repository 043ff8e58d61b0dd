// The contention rule of spinning threads: the kernel's count of runnable threads against the
// processors, looked at once a millisecond at most, and the memory of a contended yield, kept
// in proportion to the time it lost.
#include "platform/dispatch/internal/ProcessorContention.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

#include "platform/procfs/KernelFile.h"

namespace platform::dispatch {

namespace {

constexpr std::chrono::nanoseconds kLookValidFor{std::chrono::milliseconds(2)};
// A yield that kept its thread off the processor this long means others wanted it.
constexpr std::chrono::nanoseconds kContendedYield{std::chrono::microseconds(30)};
// A contended yield stops every spin for this many times the time it lost, up to the longest
// spell: a rival's whole slice (a millisecond or more) stops them for all of it, while a short
// loss (a thread that ran a few tens of microseconds, an interrupt, the host pausing a virtual
// processor), which comes many times a second even on an idle machine, stops them only briefly.
constexpr int kContendedSpellPerTimeLost = 20;
constexpr std::chrono::nanoseconds kLongestContendedSpell{std::chrono::milliseconds(20)};

}  // namespace

ProcessorContention::ProcessorContention(RunnableThreads runnableThreads, unsigned processors)
    : runnableThreads_(runnableThreads ? std::move(runnableThreads) : &kernelRunnableThreads),
      processors_(processors != 0 ? processors : std::max(1u, std::thread::hardware_concurrency())) {}

std::int64_t ProcessorContention::nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ProcessorContention::contended() const {
    const std::int64_t now = nowNanoseconds();
    if (now < contendedUntil_.load(std::memory_order_relaxed))
        return true;
    std::int64_t next = nextLook_.load(std::memory_order_relaxed);
    // One thread takes the look; the others go by what the last one saw meanwhile.
    if (now >= next &&
        nextLook_.compare_exchange_strong(next, now + kLookValidFor.count(), std::memory_order_relaxed)) {
        const std::optional<unsigned> runnable = runnableThreads_();
        overloaded_.store(runnable && *runnable > processors_, std::memory_order_relaxed);
    }
    return overloaded_.load(std::memory_order_relaxed);
}

bool ProcessorContention::seenContended() const {
    const std::int64_t now = nowNanoseconds();
    // A look past its time says nothing: the spin it lets start takes a new one first. Were it
    // kept, one look at a busy moment would stop every spin for good, since the threads that
    // ask here never spin again to take the next look.
    return now < contendedUntil_.load(std::memory_order_relaxed) ||
           (overloaded_.load(std::memory_order_relaxed) && now < nextLook_.load(std::memory_order_relaxed));
}

bool ProcessorContention::yieldProcessor(std::chrono::steady_clock::time_point deadline) const {
    const auto before = std::chrono::steady_clock::now();
    if (before >= deadline)
        return false;
    sched_yield();
    const auto after = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds lost = after - before;
    if (lost < kContendedYield)
        return true;
    const std::int64_t until =
        nowNanoseconds() + std::min(lost * kContendedSpellPerTimeLost, kLongestContendedSpell).count();
    // A shorter spell marked meanwhile does not cut a longer one short.
    std::int64_t marked = contendedUntil_.load(std::memory_order_relaxed);
    while (marked < until && !contendedUntil_.compare_exchange_weak(marked, until, std::memory_order_relaxed)) {
    }
    return false;
}

std::optional<unsigned> ProcessorContention::kernelRunnableThreads() {
    // "0.52 0.58 0.59 3/421 12345": the fourth field is runnable/all.
    char buffer[128];
    const auto text = procfs::readKernelFileInto("/proc/loadavg", buffer, sizeof buffer);
    if (!text)
        return std::nullopt;
    std::string_view line = *text;
    for (int field = 0; field < 3; ++field) {
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        line.remove_prefix(blank + 1);
    }
    unsigned runnable = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), runnable);
    if (error != std::errc() || end == line.data() + line.size() || *end != '/')
        return std::nullopt;
    return runnable;
}

}  // namespace platform::dispatch
