// Speeds that are not finite or do not fit in u64 add nothing; sums saturate.
#include "MacOSNative/macOS/DevicePerfEvents/DiskPerfInfoProvider.h"

#include <cmath>
#include <limits>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskSpaceUtils.h"

namespace macosnative {
namespace {

// Combines the drivers' cumulative counters with the free space of the disks into one answer.
// Speeds are worked out per driver and then added, whereas latencies come from pooled durations
// and counts, so busy drivers weigh more. Either half may be absent; only when both are does the
// call fail.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Bytes per second, rounded: 3000000000 bytes in 2000000000 ns give 1500000000. A driver that has
// spent no time gives 0 instead of a division by zero.
std::uint64_t speedOf(std::uint64_t bytes, std::uint64_t nanoseconds) {
    const double seconds = static_cast<double>(nanoseconds) / 1e9;
    if (!(seconds > 0)) {
        return 0;
    }
    const double speed = std::round(static_cast<double>(bytes) / seconds);
    // 2^64 is the first double beyond the range.
    if (!std::isfinite(speed) || speed < 0 || speed >= 18446744073709551616.0) {
        return 0;
    }
    return static_cast<std::uint64_t>(speed);
}

// Mean seconds per operation, or 0 when there were none. Two drivers with 1 s and 3 s over 100
// operations each pool to 4 / 200 = 0.02.
double latencyOf(std::uint64_t nanoseconds, std::uint64_t count) {
    return count == 0 ? 0 : (static_cast<double>(nanoseconds) / 1e9) / static_cast<double>(count);
}

}  // namespace

DiskPerfInfoProvider::DiskPerfInfoProvider(std::shared_ptr<IBlockDevicePerfInfoProvider> blockDeviceInfoProvider,
                                           std::shared_ptr<IMediaDevicePerfInfoProvider> mediaInfoProvider,
                                           std::shared_ptr<IFileSystemPerfInfoProvider> fileSystemInfoProvider)
    : fileSystemInfoProvider_(std::move(fileSystemInfoProvider)),
      blockDeviceInfoProvider_(std::move(blockDeviceInfoProvider)),
      mediaInfoProvider_(std::move(mediaInfoProvider)) {}

std::optional<DiskPerfInfo> DiskPerfInfoProvider::tryGetPerfInfo() {
    DiskPerfInfo info;
    const auto drivers = blockDeviceInfoProvider_ ? blockDeviceInfoProvider_->tryGetPerfInfo() : std::nullopt;
    // An empty list still counts as an answer and leaves the figures at zero.
    if (drivers) {
        std::uint64_t readDuration = 0, readCount = 0, writeDuration = 0, writeCount = 0;
        for (const auto& driver : *drivers) {
            info.readSpeed = saturatingAdd(info.readSpeed, speedOf(driver.readBytes, driver.readDuration));
            info.writeSpeed = saturatingAdd(info.writeSpeed, speedOf(driver.writeBytes, driver.writeDuration));
            readDuration = saturatingAdd(readDuration, driver.readDuration);
            readCount = saturatingAdd(readCount, driver.readCount);
            writeDuration = saturatingAdd(writeDuration, driver.writeDuration);
            writeCount = saturatingAdd(writeCount, driver.writeCount);
        }
        info.readLatency = latencyOf(readDuration, readCount);
        info.writeLatency = latencyOf(writeDuration, writeCount);
    }
    // Stays empty unless both providers are there, because the helper takes them by reference.
    std::optional<std::pair<double, float>> space;
    if (mediaInfoProvider_ && fileSystemInfoProvider_) {
        space = DiskSpaceUtils::getDiskSpaceInfo(*mediaInfoProvider_, *fileSystemInfoProvider_);
    }
    if (!space && !drivers) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch Disk perf info.");
        return std::nullopt;
    }
    // Unknown space is reported as 0 when the drivers answered, so 0 does not prove a full disk.
    info.totalFreeSpace = space ? space->first : 0;
    return info;
}

}  // namespace macosnative
