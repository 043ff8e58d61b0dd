// Two-decimal percentages computed in f32, as the platform's figures are.
#include "MacOSNative/macOS/DevicePerfEvents/MemoryPerfInfoProvider.h"

#include <cmath>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/VmStatistics.h"

namespace macosnative {
namespace {

// Derives memory in use and the file-backed share from one statistics map, so the figures of an
// answer belong to the same read. Page counts are summed and multiplied by the page size in
// checked 64-bit integers, and only the final ratio is taken in floating point. The percentage is
// scaled by 100 twice, rounded, then divided by 100 once: 8388608000 of 17179869184 bytes is
// 48.828125 percent, 4882.8125 before rounding, and 48.83 as the result. The total must not be
// zero, which the caller checks first.
float percentWithTwoDecimals(std::int64_t part, std::int64_t total) {
    return std::round(static_cast<float>(part) / static_cast<float>(total) * 100.0f * 100.0f) / 100.0f;
}

}  // namespace

MemoryPerfInfoProvider::MemoryPerfInfoProvider(std::shared_ptr<IHostStatistics> hostStatistics)
    : hostStatistics_(std::move(hostStatistics)) {}

std::optional<MemoryPerfInfo> MemoryPerfInfoProvider::tryGetPerfInfo() {
    const auto statistics = hostStatistics_ ? hostStatistics_->tryGetVMStatistics() : std::nullopt;
    // A missing provider, a failed read and a missing key all end as an absent value, so the one
    // check below covers them.
    const auto value = [&](VmStatistics key) -> std::optional<std::int64_t> {
        if (!statistics) {
            return std::nullopt;
        }
        const auto found = statistics->find(vmStatisticsKey(key));
        return found == statistics->end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    };
    const auto total = value(VmStatistics::totalRAM);
    const auto active = value(VmStatistics::activeCount);
    const auto compressor = value(VmStatistics::compressorPageCount);
    const auto wired = value(VmStatistics::wiredCount);
    const auto external = value(VmStatistics::externalPageCount);
    const auto page = value(VmStatistics::pageSize);
    // The overflow built-ins in the check below fill these three, so they hold usable figures only
    // once that check has passed.
    std::int64_t pages = 0;
    std::int64_t inUse = 0;
    std::int64_t fileBacked = 0;
    // Figures that overflow count as a failed read, as do a zero total and negative counts.
    const bool readable =
        total && active && compressor && wired && external && page && *total > 0 && *active >= 0 && *compressor >= 0 &&
        *wired >= 0 && *external >= 0 && *page >= 0 && !__builtin_add_overflow(*active, *compressor, &pages) &&
        !__builtin_add_overflow(pages, *wired, &pages) && !__builtin_mul_overflow(pages, *page, &inUse) &&
        !__builtin_mul_overflow(*external, *page, &fileBacked);
    if (!readable) {
        Logger::logError("Error: Could not fetch Memory perf info. %s", "Parsing virtual memory attributes failed.");
        return std::nullopt;
    }
    MemoryPerfInfo info;
    info.totalPhysical = static_cast<std::uint64_t>(*total);
    info.inUse = static_cast<std::uint64_t>(inUse);
    info.usagePercent = percentWithTwoDecimals(inUse, *total);
    info.pageFileUsage = percentWithTwoDecimals(fileBacked, *total);
    return info;
}

}  // namespace macosnative
