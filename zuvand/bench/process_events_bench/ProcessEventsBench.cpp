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
// images_from_exec_opens and starts_without_program (the pump's counts, for the whole machine),
// execs_without_program (exec starts of the burst without its program as their path), and beside
// another user's flood and dead mount, dead_mount_requests (what the mount was asked: nothing).
// The pump's first line, on standard error, says where the execs' paths come from.
//
// Goals: a median delay under 1 ms and a 99th percentile under 10 ms with every record delivered,
// in every burst. They are the counters of BM_Goal, so the table of pairs holds the median of the
// bursts against them; the table after it holds the worst burst's loss and delays against them,
// with the median of the bursts beside, since one burst that lost records or came late is a miss
// however the others went.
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

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"
#include "platform/bsm/ProcessConnectorPump.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/ChildProcess.h"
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
    std::uint32_t eventType, auditType, pid, ppid;
    std::uint64_t at;
    bool withProgram;  // an exec's start with the burst's program as its path
};

// The program each process of the burst runs, and the path its start goes out with (no link).
std::string burstProgram = "/bin/true";
std::string burstPath = std::filesystem::canonical(burstProgram).string();

std::mutex deliveredLock;
std::vector<Delivered> delivered;

// The figures of each burst of a case, for the table of the worst.
struct Burst {
    double lost = 0;  // kernel events of the burst's processes without a record
    double median = 0;
    double p99 = 0;
};
std::map<std::string, std::vector<Burst>> bursts;

void onEvent(const process_event_t* event) {
    const std::uint64_t at = monotonicNow();
    const bool withProgram = event->path && burstPath == event->path;
    std::lock_guard guard(deliveredLock);
    delivered.push_back({event->eventType, event->auditType, event->pid, event->ppid, at, withProgram});
}

// One burst a repetition, its figures the counters of the case `name`.
void RunBursts(benchmark::State& state, const std::string& name) {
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
        const char* argv[] = {burstProgram.c_str(), nullptr};
        for (int started = 0; started < kProcesses; ++started) {
            if (running >= kInFlight) {
                waitpid(-1, nullptr, 0);
                --running;
            }
            pid_t child = 0;
            if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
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
        std::size_t forkStarts = 0, execStarts = 0, exits = 0, execsWithoutProgram = 0;
        const auto bench = static_cast<std::uint32_t>(getpid());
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
                // Of the burst's own processes: another process may take the id of one meanwhile.
                execsWithoutProgram += d.ppid == bench && !d.withProgram ? 1 : 0;
            } else if (d.eventType == PE_ENDED) {
                kind = ProcessConnectorPump::Event::exit;
                ++exits;
            }
            // A record after its kernel event: one before is of an earlier process with the id.
            if (const auto found = kernelAt.find({kind, d.pid}); found != kernelAt.end() && d.at >= found->second) {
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
        const std::size_t recorded = forkStarts + execStarts + exits;
        state.counters["execs_without_program"] = static_cast<double>(execsWithoutProgram);
        // A record missing, or an exec's start without its program.
        bursts[name].push_back(
            {static_cast<double>(kernelEvents - std::min(kernelEvents, recorded)) +
                 static_cast<double>(3 * children.size() - std::min(3 * children.size(), kernelEvents)) +
                 static_cast<double>(execsWithoutProgram),
             median, p99});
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
void BM_ProcessEventsOfShortLivedProcesses(benchmark::State& state) {
    RunBursts(state, "BM_ProcessEventsOfShortLivedProcesses");
}
BENCHMARK(BM_ProcessEventsOfShortLivedProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Another user beside the burst: four processes of uid 65534 loop failed execs over 20,000 hard
// links of a file of their own, and the burst's program lies beside a bundle on a mount of that
// user's that never answers ("Dead.app-bin/true" beside the mount "Dead.app"), so every start's
// bundle is looked for there. Runs in the benchmark's own mount namespace.
void BM_ProcessEventsBesideAUsersFloodAndDeadMount(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("process_events_beside." + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "links");
    ::chmod(folder.c_str(), 0755);
    const auto file = folder / "links/0";
    std::filesystem::copy_file("/etc/hostname", file);
    ::chmod(file.c_str(), 0755);
    if (::chown(file.c_str(), 65534, 65534) != 0) {
        state.SkipWithError("the user's file cannot be made");
        return;
    }
    constexpr int kLinks = 20000;
    for (int link = 1; link < kLinks; ++link) {
        ::link(file.c_str(), (folder / "links" / std::to_string(link)).c_str());
    }
    std::string error;
    auto dead = platform::mounts::testing::TestFuseMount::mount(folder / "Dead.app", std::nullopt, &error);
    if (!dead) {
        state.SkipWithError(("the dead mount: " + error).c_str());
        std::filesystem::remove_all(folder);
        return;
    }
    std::filesystem::create_directories(folder / "Dead.app-bin");
    std::filesystem::copy_file("/bin/true", folder / "Dead.app-bin/true");
    std::vector<std::unique_ptr<zv::testing::ChildProcess>> floods;
    for (int flood = 0; flood < 4; ++flood) {
        floods.push_back(zv::testing::ChildProcess::Start(
            "/usr/bin/setpriv", {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", ZV_EXEC_FLOOD,
                                 (folder / "links").string(), std::to_string(kLinks)}));
    }
    burstProgram = (folder / "Dead.app-bin/true").string();
    burstPath = std::filesystem::canonical(burstProgram).string();
    RunBursts(state, "BM_ProcessEventsBesideAUsersFloodAndDeadMount");
    burstProgram = "/bin/true";
    burstPath = std::filesystem::canonical(burstProgram).string();
    state.counters["dead_mount_requests"] = static_cast<double>(dead->requestsTaken());
    floods.clear();
    dead.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ProcessEventsBesideAUsersFloodAndDeadMount)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Goal(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.counters["median_us"] = 1000;
    state.counters["p99_us"] = 10000;
    state.counters["delivered"] = 1;
}
BENCHMARK(BM_Goal)->Iterations(1);

}  // namespace

// The worst burst of each case against the goals, the median of the bursts beside.
void PrintWorstBursts() {
    std::printf("\nthe worst burst against the goals, the median of the bursts beside\n");
    std::printf("%-66s %7s %12s %12s %10s\n", "case", "bursts", "worst", "median", "goal");
    for (const auto& entry : bursts) {
        const std::string& name = entry.first;
        const std::vector<Burst>& runs = entry.second;
        const auto figure = [&](double Burst::*field, const char* label, double goal) {
            std::vector<double> values;
            for (const auto& run : runs) {
                values.push_back(run.*field);
            }
            std::sort(values.begin(), values.end());
            const double worst = values.back();
            std::printf("%-66s %7zu %12.1f %12.1f %10.0f  %s\n", (name + " " + label).c_str(), values.size(), worst,
                        values[values.size() / 2], goal, worst <= goal ? "met" : "MISSED");
        };
        figure(&Burst::lost, "records lost", 0);
        figure(&Burst::p99, "delay p99 (us)", 10000);
        figure(&Burst::median, "delay median (us)", 1000);
    }
}

int main(int argc, char** argv) {
    // Mounts of its own (the dead one beside a burst) stay within the benchmark.
    if (geteuid() == 0 &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        std::perror("process_events_bench: a mount namespace of its own");
    }
    const std::string burst = "BM_ProcessEventsOfShortLivedProcesses/iterations:1/real_time";
    const std::string beside = "BM_ProcessEventsBesideAUsersFloodAndDeadMount/iterations:1/real_time";
    const std::string goal = "BM_Goal/iterations:1";
    const int status = zv::bench::RunPaired(
        argc, argv,
        {{"delay median / 1 ms (median of bursts)", burst, goal, zv::bench::AtMost(1.0), "median_us"},
         {"delay p99 / 10 ms (median of bursts)", burst, goal, zv::bench::AtMost(1.0), "p99_us"},
         {"records delivered / kernel events (median)", burst, goal, zv::bench::AtLeast(1.0), "delivered"},
         {"beside a user: delay median / 1 ms (median)", beside, goal, zv::bench::AtMost(1.0), "median_us"},
         {"beside a user: delay p99 / 10 ms (median)", beside, goal, zv::bench::AtMost(1.0), "p99_us"},
         {"beside a user: delivered / kernel events (median)", beside, goal, zv::bench::AtLeast(1.0), "delivered"}});
    PrintWorstBursts();
    return status;
}
