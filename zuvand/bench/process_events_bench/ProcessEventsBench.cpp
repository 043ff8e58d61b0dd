// Process events of the whole machine through the process source, under a burst: 10,000
// short-lived processes (/bin/true) started as fast as the machine allows, and the start and exit
// records the source delivers for them counted against what the kernel reported. The delay runs
// from the kernel's event (its CLOCK_MONOTONIC stamp) to the host's callback. Needs root (the
// kernel's process connector); without it the benchmark is skipped.
//
// Counters: spawned, kernel_forks / kernel_execs / kernel_exits (the pump's view of our
// children), fork_starts / exec_starts / exits (records delivered), lost_* (kernel events without
// a record), delivered (records over kernel events), overruns (times the kernel dropped events
// before the pump read them), median_us and p99_us (delay of every delivered record),
// pump_median_us and pump_p99_us (the part of it until the pump's record is in the FIFO),
// images_from_exec_opens and starts_without_program (the pump's counts, for the whole machine).
// The pump's first line, on standard error, says where the execs' paths come from.
//
// Goals: a median delay under 1 ms and a 99th percentile under 10 ms with every record delivered.
// They are the counters of BM_Goal, so the closing table holds the burst's figures against them.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"
#include "platform/bsm/ProcessConnectorPump.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

extern char** environ;

namespace {

using platform::bsm::ProcessConnectorPump;

constexpr int kProcesses = 10000;
constexpr int kInFlight = 64;

std::uint64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000 + static_cast<std::uint64_t>(now.tv_nsec);
}

struct Delivered {
    std::uint32_t eventType, auditType, pid;
    std::uint64_t at;
};

std::mutex deliveredLock;
std::vector<Delivered> delivered;

void onEvent(const process_event_t* event) {
    const std::uint64_t at = monotonicNow();
    std::lock_guard guard(deliveredLock);
    delivered.push_back({event->eventType, event->auditType, event->pid, at});
}

void BM_ProcessEventsOfShortLivedProcesses(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("the kernel's process connector needs root");
        return;
    }
    for (auto _ : state) {
        const zv::bench::ScratchFolder folder("process-events-bench");
        std::mutex kernelLock;
        std::vector<std::pair<ProcessConnectorPump::Event, std::uint64_t>> kernel;  // with when its record was out
        std::error_code error;
        auto pump = ProcessConnectorPump::start(folder / "auditpipe", error, [&](const ProcessConnectorPump::Event& e) {
            const std::uint64_t written = monotonicNow();
            std::lock_guard guard(kernelLock);
            kernel.emplace_back(e, written);
        });
        if (!pump) {
            state.SkipWithError(("the process connector: " + error.message()).c_str());
            return;
        }
        // The pump's table answers the source's look-ups of parents and images it has seen.
        macosnative::ProcessEvents source(folder / "auditpipe", macosnative::WorkspaceNotificationCenter::shared(),
                                          pump->processTable());
        {
            std::lock_guard guard(deliveredLock);
            delivered.clear();
            delivered.reserve(4 * kProcesses);
        }
        // The host's collector takes the source's log lines; here it drops them.
        macosnative::Logger::shared().registerLogsWithCollector([](std::uint32_t, const char*, const char*) {});
        source.startListening(&onEvent);

        std::set<std::uint32_t> children;
        int running = 0;
        const char* argv[] = {"/bin/true", nullptr};
        for (int started = 0; started < kProcesses; ++started) {
            if (running >= kInFlight) {
                waitpid(-1, nullptr, 0);
                --running;
            }
            pid_t child = 0;
            if (posix_spawn(&child, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
                children.insert(static_cast<std::uint32_t>(child));
                ++running;
            }
        }
        while (running > 0 && waitpid(-1, nullptr, 0) > 0) {
            --running;
        }
        // Let the last records through: until every child's exit has arrived, or none of them
        // came for a second (the rest of the machine keeps the source busy meanwhile).
        std::size_t exitsSeen = 0;
        for (int quiet = 0; quiet < 20 && exitsSeen < children.size();) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::size_t now = 0;
            {
                std::lock_guard guard(deliveredLock);
                for (const auto& d : delivered) {
                    now += d.eventType == PE_ENDED && children.count(d.pid) ? 1 : 0;
                }
            }
            quiet = now == exitsSeen ? quiet + 1 : 0;
            exitsSeen = now;
        }
        source.stopListening();
        macosnative::Logger::shared().unregisterLogsCollector();
        const auto counts = pump->counts();
        pump.reset();

        std::map<std::pair<int, std::uint32_t>, std::uint64_t> kernelAt;  // (kind, pid) -> stamp
        std::size_t kernelCount[3] = {0, 0, 0};
        std::vector<double> pumpDelays;
        for (const auto& [e, written] : kernel) {
            if (children.count(static_cast<std::uint32_t>(e.pid))) {
                kernelAt[{e.kind, static_cast<std::uint32_t>(e.pid)}] = e.kernelNanoseconds;
                ++kernelCount[e.kind];
                pumpDelays.push_back(static_cast<double>(written - e.kernelNanoseconds) / 1000.0);
            }
        }
        std::sort(pumpDelays.begin(), pumpDelays.end());
        std::size_t forkStarts = 0, execStarts = 0, exits = 0;
        std::vector<double> delays;
        for (const auto& d : delivered) {
            if (!children.count(d.pid)) {
                continue;
            }
            int kind = -1;
            if (d.eventType == PE_STARTED && d.auditType == 2) {
                kind = ProcessConnectorPump::Event::fork;
                ++forkStarts;
            } else if (d.eventType == PE_STARTED) {
                kind = ProcessConnectorPump::Event::exec;
                ++execStarts;
            } else if (d.eventType == PE_ENDED) {
                kind = ProcessConnectorPump::Event::exit;
                ++exits;
            }
            if (const auto found = kernelAt.find({kind, d.pid}); found != kernelAt.end()) {
                delays.push_back(static_cast<double>(d.at - found->second) / 1000.0);
            }
        }
        std::sort(delays.begin(), delays.end());
        const double median = delays.empty() ? 0 : delays[delays.size() / 2];
        const double p99 = delays.empty() ? 0 : delays[delays.size() * 99 / 100];
        state.counters["spawned"] = static_cast<double>(children.size());
        state.counters["kernel_forks"] = static_cast<double>(kernelCount[ProcessConnectorPump::Event::fork]);
        state.counters["kernel_execs"] = static_cast<double>(kernelCount[ProcessConnectorPump::Event::exec]);
        state.counters["kernel_exits"] = static_cast<double>(kernelCount[ProcessConnectorPump::Event::exit]);
        state.counters["fork_starts"] = static_cast<double>(forkStarts);
        state.counters["exec_starts"] = static_cast<double>(execStarts);
        state.counters["exits"] = static_cast<double>(exits);
        state.counters["lost_forks"] = static_cast<double>(children.size() - std::min(children.size(), forkStarts));
        state.counters["lost_execs"] = static_cast<double>(children.size() - std::min(children.size(), execStarts));
        state.counters["lost_exits"] = static_cast<double>(children.size() - std::min(children.size(), exits));
        const std::size_t kernelEvents = kernelCount[0] + kernelCount[1] + kernelCount[2];
        state.counters["delivered"] =
            kernelEvents ? static_cast<double>(forkStarts + execStarts + exits) / static_cast<double>(kernelEvents) : 0;
        state.counters["overruns"] = static_cast<double>(counts.overruns);
        state.counters["median_us"] = median;
        state.counters["p99_us"] = p99;
        const double pumpMedian = pumpDelays.empty() ? 0 : pumpDelays[pumpDelays.size() / 2];
        const double pumpP99 = pumpDelays.empty() ? 0 : pumpDelays[pumpDelays.size() * 99 / 100];
        state.counters["pump_median_us"] = pumpMedian;
        state.counters["pump_p99_us"] = pumpP99;
        state.counters["images_from_exec_opens"] = static_cast<double>(counts.imagesFromExecOpens);
        state.counters["starts_without_program"] = static_cast<double>(counts.startsWithoutProgram);
        std::printf(
            "spawned %zu; kernel: %zu forks, %zu execs, %zu exits; delivered: %zu fork starts, %zu exec starts, "
            "%zu exits; overruns %llu; delay median %.1f us, p99 %.1f us (into the FIFO: %.1f us, %.1f us); "
            "exec images from exec-opens %llu, starts without program %llu\n",
            children.size(), kernelCount[0], kernelCount[1], kernelCount[2], forkStarts, execStarts, exits,
            static_cast<unsigned long long>(counts.overruns), median, p99, pumpMedian, pumpP99,
            static_cast<unsigned long long>(counts.imagesFromExecOpens),
            static_cast<unsigned long long>(counts.startsWithoutProgram));
    }
}
BENCHMARK(BM_ProcessEventsOfShortLivedProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Goal(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.counters["median_us"] = 1000;
    state.counters["p99_us"] = 10000;
    state.counters["delivered"] = 1;
}
BENCHMARK(BM_Goal)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const std::string burst = "BM_ProcessEventsOfShortLivedProcesses/iterations:1/real_time";
    const std::string goal = "BM_Goal/iterations:1";
    return zv::bench::RunPaired(
        argc, argv,
        {{"delay median / 1 ms", burst, goal, zv::bench::AtMost(1.0), "median_us"},
         {"delay p99 / 10 ms", burst, goal, zv::bench::AtMost(1.0), "p99_us"},
         {"records delivered / kernel events", burst, goal, zv::bench::AtLeast(1.0), "delivered"}});
}
