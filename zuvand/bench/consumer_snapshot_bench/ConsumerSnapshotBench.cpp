// The top-consumer pipeline's two costs. A snapshot of every process of the machine, with
// 1,000 extra sleeping processes started here, against the limit: reading the same three
// procfs files ("stat", "status", "io") of every process bare, in the same run (goal: at most
// 1.5 times the bare reads). And the consolidation and top-consumer selection of a window of
// 60 snapshots of 1,000 processes (goal: under 20 ms).
//
//   build/zuvand/bench/consumer_snapshot_bench/consumer_snapshot_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfo.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"

namespace {

using namespace macosnative;

constexpr int kSleepers = 1000;

// Children that sleep until killed; they go with the benchmark however it ends.
class Sleepers {
public:
    explicit Sleepers(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) {
                    pause();
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~Sleepers() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            waitpid(pid, nullptr, 0);
        }
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

private:
    std::vector<pid_t> pids_;
};

Sleepers& sleepers() {
    static Sleepers started(kSleepers);
    return started;
}

void ignoreLines(std::uint32_t, const char*, const char*) {}

void BM_SnapshotOfEveryProcess(benchmark::State& state) {
    sleepers();
    Logger::shared().registerLogsWithCollector(&ignoreLines);
    const auto taker = AppConsumerInfoProvider::reading("/proc", platform::clock::systemClock());
    std::size_t records = 0;
    for (auto _ : state) {
        auto snapshot = taker.snapshot(60);
        records = snapshot ? snapshot->size() : 0;
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["processes"] = static_cast<double>(records);
    Logger::shared().unregisterLogsCollector();
}
BENCHMARK(BM_SnapshotOfEveryProcess)->Unit(benchmark::kMillisecond);

std::size_t readWhole(const std::string& path, char* buffer, std::size_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t total = 0;
    for (ssize_t got; (got = read(fd, buffer, size)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    close(fd);
    return total;
}

// The limit: the process list and the three files of each process, read and thrown away.
void BM_BareReadsOfEveryProcess(benchmark::State& state) {
    sleepers();
    char buffer[4096];
    std::size_t processes = 0;
    for (auto _ : state) {
        processes = 0;
        std::size_t bytes = 0;
        DIR* proc = opendir("/proc");
        for (dirent* entry; proc && (entry = readdir(proc)) != nullptr;) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
                continue;
            }
            const std::string folder = std::string("/proc/") + entry->d_name + "/";
            bytes += readWhole(folder + "stat", buffer, sizeof buffer);
            bytes += readWhole(folder + "status", buffer, sizeof buffer);
            bytes += readWhole(folder + "io", buffer, sizeof buffer);
            ++processes;
        }
        if (proc) {
            closedir(proc);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_BareReadsOfEveryProcess)->Unit(benchmark::kMillisecond);

// 1,000 processes in groups of ten (a leader under process 1 and nine children), of 100
// programs and 3 users, each snapshot 5 seconds after the last with every counter grown.
std::vector<AppConsumerInfo> machineAt(int snapshot) {
    std::vector<AppConsumerInfo> records;
    records.reserve(1000);
    for (std::int32_t pid = 100; pid < 1100; ++pid) {
        ProcessInfo info;
        info.pid = pid;
        info.ppid = pid % 10 == 0 ? 1 : pid - pid % 10;
        info.path = "/usr/bin/program" + std::to_string(pid % 100);
        info.name = "program" + std::to_string(pid % 100);
        info.userName = "user" + std::to_string(pid % 3);
        ProcessResourceUsage usage;
        const auto grown = static_cast<std::uint64_t>(snapshot) * static_cast<std::uint64_t>(pid);
        usage.cpuTime = grown * 1'000'000;
        usage.memoryUsedBytes = static_cast<std::uint64_t>(pid) << 20;
        usage.diskReadBytes = grown * 4096;
        usage.diskWriteBytes = grown * 512;
        records.emplace_back(info, usage, 60, 1'700'000'000.0 + snapshot * 5.0);
    }
    return records;
}

void BM_ConsolidateAndSelectAWindow(benchmark::State& state) {
    ResourceConsumerInfo window(machineAt(0), 1'700'000'000.0);
    for (int snapshot = 1; snapshot < 60; ++snapshot) {
        window.aggregate(ResourceConsumerInfo(machineAt(snapshot), 1'700'000'000.0 + snapshot * 5.0));
    }
    AppConsumerConsolidator consolidator;
    TopAppConsumersFilter filter(10);
    for (auto _ : state) {
        auto applications = consolidator.consolidateWithConsumers(window.appConsumers);
        auto top = filter.selectWithTop(AppConsumersSelectionCriteria::all, applications);
        benchmark::DoNotOptimize(top);
    }
}
BENCHMARK(BM_ConsolidateAndSelectAWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
