/*
 * Keeps one process's record across snapshots and turns cumulative counters into per-interval
 * figures. The constructor stores a first reading as the baseline; aggregate adds the difference
 * to a newer reading to the sums and makes that reading the next baseline. merge then adds the
 * sums of other records, and averagedAttributes divides by the snapshot count. Until a first
 * aggregate or merge there are no sums, and so no averages.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfo.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <functional>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

bool equalFolded(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 would give where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string folded(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::size_t combine(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

// Demands a gap of at least one second, so aggregate never divides by a tiny or negative interval.
bool isNewer(double older, double newer) {
    return older < newer && newer - older >= 1.0;
}

}  // namespace

double physicalMemoryBytes() {
    // Computed on the first call and kept. If sysconf reports a failure the result is 0, which
    // aggregate tests for before dividing.
    static const double bytes = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
    }();
    return bytes;
}

// The single GPU reading fills all three GPU fields, while networkTransferBytes stays 0 and
// aggregatedAttributes stays empty.
AppConsumerInfo::AppConsumerInfo(const ProcessInfo& info, const ProcessResourceUsage& usage,
                                 std::int64_t snapshotCountOfWindow, double readAt)
    : pid(info.pid),
      ppid(info.ppid),
      path(info.path),
      packageName(packageNameOf(info.path)),
      processName(info.processName),
      user(info.userName),
      isServiceManager(info.isServiceManager),
      snapshotCount(snapshotCountOfWindow),
      cpuTime(usage.cpuTime),
      memoryUsedBytes(usage.memoryUsedBytes),
      diskReadBytes(usage.diskReadBytes),
      diskWriteBytes(usage.diskWriteBytes),
      gpuPercent0(usage.gpuPercent),
      gpuPercent1(usage.gpuPercent),
      gpuPercent2(usage.gpuPercent),
      timestamp(readAt) {}

// Walks the components from the root, so the outermost bundle wins:
// "/Applications/A.app/Contents/B.app/Contents/MacOS/b" gives "A.app", while "/usr/bin/tool" gives
// "tool". Empty components from doubled or trailing slashes are skipped, and an empty path gives
// an empty name.
std::string AppConsumerInfo::packageNameOf(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        if (!component.empty()) {
            if (component.size() >= 4 && component.compare(component.size() - 4, 4, ".app") == 0) {
                return component;
            }
            last = component;
        }
        start = end + 1;
    }
    return last;
}

void AppConsumerInfo::logInfo(const AppConsumerInfo& record) {
    Logger::shared().logWith(Logger::info, "App Consumer Info: { package: " + record.packageName +
                                               ", process: " + record.processName + ", user: " + record.user +
                                               ", pid: " + std::to_string(record.pid) +
                                               ", ppid: " + std::to_string(record.ppid) + " }");
}

// Both checks come before any change, so a rejected reading leaves the sums and the baseline as
// they were.
void AppConsumerInfo::aggregate(const AppConsumerInfo& newer) {
    if (!isNewer(timestamp, newer.timestamp)) {
        Logger::shared().logWith(Logger::error,
                                 "Could not add new snapshot for averaging. Snapshot must be newer than old.");
        logInfo(*this);
        return;
    }
    // The counters are unsigned, so a smaller newer value would wrap to a huge difference below.
    // Memory is not checked because it may fall.
    if (newer.cpuTime < cpuTime || newer.diskReadBytes < diskReadBytes || newer.diskWriteBytes < diskWriteBytes) {
        Logger::shared().logWith(Logger::error,
                                 "Could not add new snapshot for averaging. Successive snapshots must have attribute "
                                 "values greater than previous.");
        logInfo(*this);
        logInfo(newer);
        return;
    }
    // The interval is rounded to hundredths of a second. With 10.004 s between readings dt is
    // 10.0, and a cpuTime growth of 5,000,000,000 then gives 5e9 / 1e10 * 100 = 50 percent. The
    // processor count is not divided out here.
    const double dt = std::round((newer.timestamp - timestamp) * 100.0) / 100.0;
    const double cpu = dt * 1e9 > 0 ? static_cast<double>(newer.cpuTime - cpuTime) / (dt * 1e9) * 100.0 : 0.0;
    const double memory =
        physicalMemoryBytes() > 0 ? static_cast<double>(newer.memoryUsedBytes) / physicalMemoryBytes() * 100.0 : 0.0;
    std::uint64_t disk = 0;
    if (dt > 0) {
        // Reads and writes are added as doubles, since their unsigned 64-bit sum could wrap.
        const double moved = (static_cast<double>(newer.diskReadBytes) + static_cast<double>(newer.diskWriteBytes)) -
                             (static_cast<double>(diskReadBytes) + static_cast<double>(diskWriteBytes));
        const double rate = std::round(moved / dt);
        // Converting a double outside the unsigned 64-bit range is undefined, so the range is
        // tested first; the negated comparisons also catch NaN. An out-of-range rate counts as 0
        // for disk, while the interval's other figures are still added.
        if (!(rate > -1.0) || !(rate < kTwoTo64)) {
            Logger::shared().logWith(Logger::error, "Value of diskIO (bytes per sec) is out of allowed range.");
        } else if (rate > 0) {
            disk = static_cast<std::uint64_t>(rate);
        }
    }
    // The first interval starts from zero sums standing for one process; later intervals leave
    // appsCount alone.
    AppConsumerAttributes sums = aggregatedAttributes.value_or(AppConsumerAttributes::zero(1));
    sums.cpuPercent += cpu;
    sums.memoryPercent += memory;
    sums.diskIOBytesPerSec += disk;
    sums.gpuPercent0 += gpuPercent0;
    sums.gpuPercent1 += gpuPercent1;
    sums.gpuPercent2 += gpuPercent2;
    aggregatedAttributes = sums;

    // The newer reading becomes the baseline, so the next interval counts only what follows it.
    // Identity and snapshotCount stay those of the older record.
    memoryUsedBytes = newer.memoryUsedBytes;
    cpuTime = newer.cpuTime;
    gpuPercent0 = newer.gpuPercent0;
    gpuPercent1 = newer.gpuPercent1;
    gpuPercent2 = newer.gpuPercent2;
    diskReadBytes = newer.diskReadBytes;
    diskWriteBytes = newer.diskWriteBytes;
    networkTransferBytes = newer.networkTransferBytes;
    timestamp = newer.timestamp;
}

void AppConsumerInfo::merge(const AppConsumerInfo& other) {
    if (!other.aggregatedAttributes) {
        return;
    }
    // A record without sums of its own still counts as one process: merging one that stands for 2
    // into it gives an appsCount of 3.
    AppConsumerAttributes sums = aggregatedAttributes.value_or(AppConsumerAttributes::zero(1));
    sums.add(*other.aggregatedAttributes);
    aggregatedAttributes = sums;
}

std::optional<AppConsumerAttributes> AppConsumerInfo::averagedAttributes() const {
    if (!aggregatedAttributes) {
        return std::nullopt;
    }
    // Divides by the window's snapshot count, not by the number of intervals added, so a process
    // seen only briefly gets a low average: a cpuPercent sum of 120 over 12 snapshots gives 10. A
    // count below 1 is taken as 1, and appsCount is not divided.
    const double n = snapshotCount < 1 ? 1.0 : static_cast<double>(snapshotCount);
    AppConsumerAttributes averages = *aggregatedAttributes;
    averages.cpuPercent /= n;
    averages.memoryPercent /= n;
    averages.diskIOBytesPerSec =
        static_cast<std::uint64_t>(std::round(static_cast<double>(aggregatedAttributes->diskIOBytesPerSec) / n));
    averages.networkIOBytesPerSec = 0;
    averages.gpuPercent0 /= n;
    averages.gpuPercent1 /= n;
    averages.gpuPercent2 /= n;
    return averages;
}

// One larger counter is enough, so two records can each be greater than the other; this is no sort
// order.
bool AppConsumerInfo::hasAttributesGreater(const AppConsumerInfo& other) const {
    return cpuTime > other.cpuTime || diskReadBytes > other.diskReadBytes || diskWriteBytes > other.diskWriteBytes;
}

bool AppConsumerInfo::operator==(const AppConsumerInfo& other) const {
    return pid == other.pid && ppid == other.ppid && equalFolded(path, other.path);
}

std::size_t AppConsumerInfo::hash() const {
    // Must use the same fields as operator==, with the path folded, or equal records could hash
    // apart.
    std::size_t seed = std::hash<std::int64_t>{}(pid);
    seed = combine(seed, std::hash<std::int64_t>{}(ppid));
    return combine(seed, std::hash<std::string>{}(folded(path)));
}

}  // namespace macosnative
