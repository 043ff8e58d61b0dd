// The cost of one complete device sample (the seven providers' answers in one registry snapshot,
// as a tick of the source asks them; no callback work)
// against reading the same /proc and /sys files bare, and the allocations per tick of the
// processor and memory providers once warm ("allocs_per_tick"). The lines the sample logs go to
// a collector that counts them ("log_lines_per_tick"), as a host's would take them. The table of
// the pair closes the run.
//
//   build/zuvand/bench/device_sample_bench/device_sample_bench [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/BlockDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/CPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/FileSystemPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/GPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/HostStatistics.h"
#include "MacOSNative/macOS/DevicePerfEvents/MediaDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/MemoryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/NetworkPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/SystemProfiler.h"
#include "MacOSNative/macOS/DevicePerfEvents/TemperatureSensor.h"
#include "MacOSNative/macOS/DevicePerfEvents/ThermalPerfInfoProvider.h"
#include "testing/bench/PairedRuns.h"

// The counting operator new below hands out malloc'd blocks, so its delete frees them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts allocations of the whole program and is never reset; each case adds up differences taken
// inside its loop.
std::atomic<std::uint64_t> gAllocations{0};
// Also grows over the whole run, so LogLinesCounted remembers where its case began.
std::atomic<std::uint64_t> gLogLines{0};

}  // namespace

// Replaces the global operator, so allocations made inside the providers and the standard library
// are counted as well as those written here.
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes still has to return a usable pointer, which malloc(0) does not
    // promise.
    if (void* block = std::malloc(size ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
// Sized deletes need their own replacement, so that every block from the operator above ends in
// free.
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using namespace macosnative;
namespace fs = std::filesystem;

// Every file below the folders that the sample's readers open, listed once.
std::vector<std::string> SampleFiles() {
    // These four are listed without a check; the reading loop passes over a file it cannot open.
    std::vector<std::string> files = {"/proc/stat", "/proc/meminfo", "/proc/vmstat", "/proc/self/mountinfo"};
    // Keeps only the names that exist, since the attributes differ from device to device. A name
    // may contain a slash to reach a file in a subfolder.
    const auto add = [&files](const fs::path& folder, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (fs::exists(folder / name)) {
                files.push_back((folder / name).string());
            }
        }
    };
    // With an error code, a folder that is absent gives an empty iteration instead of an
    // exception, so a machine without a battery, for example, still gets its list.
    std::error_code error;
    for (const auto& disk : fs::directory_iterator("/sys/block", error)) {
        add(disk.path(), {"size", "stat", "removable", "ro", "queue/logical_block_size"});
        // Walks everything below the disk, not just partitions. Entries without these attributes
        // add nothing, and neither do plain files, since no path exists below them.
        for (const auto& part : fs::directory_iterator(disk.path(), error)) {
            add(part.path(), {"partition", "size", "ro"});
        }
    }
    for (const auto& net : fs::directory_iterator("/sys/class/net", error)) {
        add(net.path(), {"ifindex", "flags", "operstate", "carrier", "address", "addr_len", "statistics/rx_errors",
                         "statistics/tx_errors"});
    }
    for (const auto& supply : fs::directory_iterator("/sys/class/power_supply", error)) {
        add(supply.path(), {"type", "serial_number", "charge_now", "energy_now", "charge_full", "voltage_now"});
    }
    for (const auto& chip : fs::directory_iterator("/sys/class/hwmon", error)) {
        add(chip.path(), {"name", "temp1_input", "temp1_label", "temp2_input", "temp2_label"});
    }
    for (const auto& pci : fs::directory_iterator("/sys/bus/pci/devices", error)) {
        add(pci.path(), {"vendor", "device", "class", "subsystem_vendor", "subsystem_device", "revision"});
    }
    for (const auto& card : fs::directory_iterator("/sys/class/drm", error)) {
        add(card.path(), {"device/gpu_busy_percent", "device/mem_info_vram_total"});
    }
    return files;
}

// Call it after the loop, when the iteration count is final. Ten ticks with 50 allocations in
// total give 5 allocs_per_tick.
void Record(benchmark::State& state, const char* name, std::uint64_t allocations) {
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(name);
    state.counters["allocs_per_tick"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_BareReads(benchmark::State& state) {
    // Listed before the loop, so finding the files is not part of the measured reads.
    const auto files = SampleFiles();
    // Lives on the stack, so reading file contents into it adds no heap allocations to the count.
    char buffer[65536];
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = gAllocations.load();
        for (const auto& file : files) {
            // A device may disappear after the listing; its files are then skipped.
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
                ::close(fd);
            }
        }
        // Each mounted file system's figures, as the file-system reader takes them.
        std::ifstream mounts("/proc/self/mountinfo");
        // The mount point is the fifth field of a line. In "36 35 98:0 / /mnt rw" the four skips
        // take the two ids, the device number and the root, which leaves /mnt.
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string skip, mountPoint;
            fields >> skip >> skip >> skip >> skip >> mountPoint;
            struct statvfs figures {};
            benchmark::DoNotOptimize(::statvfs(mountPoint.c_str(), &figures));
        }
        // Includes the strings and streams used to parse the mount list, not just the plain reads.
        allocations += gAllocations.load() - before;
    }
    state.counters["files"] = static_cast<double>(files.size());
    Record(state, "bare reads", allocations);
}

// Builds the seven providers for the cases that need them together. The graphics, disk and battery
// providers share one registry, the disk provider by way of its block and media readers.
struct Providers {
    // Must stay the first member: the initializers of later members copy this pointer, and members
    // are initialized in the order they are declared.
    std::shared_ptr<IORegistry> registry = std::make_shared<IORegistry>();
    CPUPerfInfoProvider cpu;
    MemoryPerfInfoProvider memory{std::make_shared<HostStatistics>()};
    GPUPerfInfoProvider gpu{registry, std::make_shared<SystemProfiler>(std::make_shared<CommandRunner>())};
    NetworkPerfInfoProvider network;
    DiskPerfInfoProvider disk{std::make_shared<BlockDevicePerfInfoProvider>(registry),
                              std::make_shared<MediaDevicePerfInfoProvider>(registry),
                              std::make_shared<FileSystemPerfInfoProvider>()};
    ThermalPerfInfoProvider thermal{std::make_shared<TemperatureSensor>(std::make_shared<CommandRunner>())};
    BatteryPerfInfoProvider battery{registry};
};

// A host takes the module's lines through its collector. Without one they would go to syslog(3),
// which on a machine without a system log daemon connects again for every line: a cost of the
// machine, not of the sample. The lines are counted instead, while the case runs.
void CountLogLine(std::uint32_t, const char*, const char*) {
    // Only the number of lines matters; the text is dropped. The atomic keeps the count right even
    // if lines come from several threads.
    gLogLines.fetch_add(1, std::memory_order_relaxed);
}

// Holds the collector for as long as the object lives and measures lines from its own start.
// Copying is ruled out, because a second destructor would unregister the collector again.
class LogLinesCounted {
public:
    // The starting count is read before the collector is registered, so no line that reaches it is
    // missed.
    LogLinesCounted() : m_before(gLogLines.load()) { Logger::shared().registerLogsWithCollector(&CountLogLine); }
    ~LogLinesCounted() { Logger::shared().unregisterLogsCollector(); }
    LogLinesCounted(const LogLinesCounted&) = delete;
    LogLinesCounted& operator=(const LogLinesCounted&) = delete;

    // Divides by the iterations done, so it belongs after the timed loop and before this object
    // goes out of scope.
    void record(benchmark::State& state) const {
        state.counters["log_lines_per_tick"] =
            static_cast<double>(gLogLines.load() - m_before) / static_cast<double>(state.iterations());
    }

private:
    std::uint64_t m_before;
};

void BM_DeviceSample(benchmark::State& state) {
    Providers providers;
    // Declared after the providers, so lines logged while they are built are not counted, and the
    // collector is removed before they are destroyed.
    const LogLinesCounted lines;
    std::uint64_t allocations = 0;
    // The profiler's and the pairing's lines go to standard output: keep them out of the table.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, so that it can be put back after the loop.
    // Text already buffered was flushed first, or it would end up in the null device.
    const int saved = ::dup(1);
    // Close-on-exec applies to this descriptor only. The copy that dup2 puts on descriptor 1 does
    // not inherit the flag, so a child process started meanwhile writes to the null device too.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    for (auto _ : state) {
        // Read before the snapshot scope opens, so allocations made in opening it belong to the
        // tick.
        const auto before = gAllocations.load();
        // Lives to the end of the pass: all seven calls below fall within one scope, and the next
        // pass opens a new one.
        const IORegistry::SnapshotScope oneTick;  // as the source's tick takes it
        benchmark::DoNotOptimize(providers.cpu.tryGetCPU());
        benchmark::DoNotOptimize(providers.gpu.tryGetGPU());
        benchmark::DoNotOptimize(providers.network.tryGetNetwork());
        benchmark::DoNotOptimize(providers.disk.tryGetPerfInfo());
        benchmark::DoNotOptimize(providers.memory.tryGetPerfInfo());
        benchmark::DoNotOptimize(providers.thermal.tryGetPerfInfo());
        benchmark::DoNotOptimize(providers.battery.tryGetPerfInfo());
        // The sum is taken pass by pass, so allocations outside the loop, such as those for
        // building the providers, are left out.
        allocations += gAllocations.load() - before;
    }
    // Must come before descriptor 1 is restored. Text still in the buffer would otherwise appear
    // in the results.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    Record(state, "device sample", allocations);
    lines.record(state);
}

// Shared by the two single-provider cases; the call is passed in, so both are measured the same
// way.
template <typename Call>
void Warm(benchmark::State& state, const char* name, Call call) {
    // One call outside the timed loop, so that allocations a provider makes only on first use do
    // not raise the average.
    call();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = gAllocations.load();
        call();
        allocations += gAllocations.load() - before;
    }
    Record(state, name, allocations);
}

void BM_ProcessorProvider(benchmark::State& state) {
    CPUPerfInfoProvider cpu;
    // The lambda holds the provider by reference, so the warming call and the timed calls all
    // reach the same object.
    Warm(state, "processor provider", [&] { benchmark::DoNotOptimize(cpu.tryGetCPU()); });
}

void BM_MemoryProvider(benchmark::State& state) {
    // A new provider is built each time the library runs this function, which is why the warming
    // belongs to each run.
    MemoryPerfInfoProvider memory{std::make_shared<HostStatistics>()};
    Warm(state, "memory provider", [&] { benchmark::DoNotOptimize(memory.tryGetPerfInfo()); });
}

// Each provider alone, to see where a sample's time goes.
void BM_EachProvider(benchmark::State& state) {
    // All providers are built whichever one is selected; this happens before the loop and is not
    // timed.
    Providers providers;
    const LogLinesCounted lines;
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    // No snapshot scope is opened here, unlike in the full sample, so these times need not add up
    // to the time of that case.
    for (auto _ : state) {
        // The argument selects the provider, with battery as the default for 4. The processor and
        // memory providers are left out because they have cases of their own.
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(providers.gpu.tryGetGPU());
                break;
            case 1:
                benchmark::DoNotOptimize(providers.network.tryGetNetwork());
                break;
            case 2:
                benchmark::DoNotOptimize(providers.disk.tryGetPerfInfo());
                break;
            case 3:
                benchmark::DoNotOptimize(providers.thermal.tryGetPerfInfo());
                break;
            default:
                benchmark::DoNotOptimize(providers.battery.tryGetPerfInfo());
                break;
        }
    }
    // As in the full sample, leftover text has to go to the null device before the real output
    // returns.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    // The order must follow the switch above: argument 2, for instance, runs the disk provider and
    // is labelled "disk".
    static const char* const names[] = {"gpu", "network", "disk", "thermal", "battery"};
    // The argument indexes the array directly, so a new provider needs a new case, a new name and
    // a wider range at the registration together.
    state.SetLabel(names[state.range(0)]);
    lines.record(state);
}

// Both ends are included, which gives five runs, one for each name.
BENCHMARK(BM_EachProvider)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
// The paired cases use the same unit, so their rows can be compared directly in the table.
BENCHMARK(BM_BareReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessorProvider)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryProvider)->Unit(benchmark::kMicrosecond);

}  // namespace

// The names must match the registered functions exactly. Only this pair has a limit: a sample may
// take at most 1.5 times the bare reads. The result of the paired run becomes the exit status.
int main(int argc, char** argv) {
    return zv::bench::RunPaired(
        argc, argv, {{"device sample / bare reads", "BM_DeviceSample", "BM_BareReads", zv::bench::AtMost(1.5)}});
}
