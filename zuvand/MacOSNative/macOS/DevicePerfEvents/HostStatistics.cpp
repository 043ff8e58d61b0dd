// The statistics map of one read: 26 entries, every VmStatistics key but "lookups" and "hits".
#include "MacOSNative/macOS/DevicePerfEvents/HostStatistics.h"

#include <cerrno>
#include <string>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/VmStatistics.h"

namespace macosnative {

// Gathers memory figures, swap usage and the RAM size into one map of named 64-bit values. The
// three reads run one after the other, and the first that fails is logged and ends the call as
// absent, so a caller doesn't see a partly filled map. The RAM size is kept in the object after
// its first successful read, while memory and swap figures are read afresh on each call.
HostStatistics::HostStatistics(platform::hoststats::VirtualMemory memory) : memory_(std::move(memory)) {}

std::optional<IHostStatistics::Statistics> HostStatistics::tryGetVMStatistics() {
    const auto figures = memory_.read();
    if (!figures) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch host_statistics info.");
        return std::nullopt;
    }
    const auto swap = memory_.swapUsage();
    if (!swap) {
        // The error number is passed straight after the failed read, before another call can
        // change it.
        Logger::logError("Error: sysctl error %d. Could not fetch Swap usage info.", errno);
        return std::nullopt;
    }
    // A failed read stores nothing, so the next call tries again.
    if (!totalRAM_) {
        const auto size = memory_.memorySize();
        if (!size) {
            Logger::logError("Error: sysctl error %d. Could not fetch RAM info.", errno);
            return std::nullopt;
        }
        totalRAM_ = static_cast<std::uint64_t>(*size);
    }
    Statistics map;
    // Translates the enum into the map's key and widens the value to a signed 64-bit number, so
    // that counters of different widths fit one map.
    const auto put = [&map](VmStatistics key, std::int64_t value) { map.emplace(vmStatisticsKey(key), value); };
    put(VmStatistics::totalRAM, static_cast<std::int64_t>(*totalRAM_));
    // Counts go in unscaled, exactly as read. The page size is stored in the same map further down
    // for whoever needs to convert pages to bytes.
    put(VmStatistics::freeCount, figures->free_count);
    put(VmStatistics::activeCount, figures->active_count);
    put(VmStatistics::inactiveCount, figures->inactive_count);
    put(VmStatistics::speculativeCount, figures->speculative_count);
    put(VmStatistics::throttledCount, figures->throttled_count);
    put(VmStatistics::wiredCount, figures->wire_count);
    put(VmStatistics::purgeableCount, figures->purgeable_count);
    put(VmStatistics::externalPageCount, figures->external_page_count);
    put(VmStatistics::internalPageCount, figures->internal_page_count);
    put(VmStatistics::compressorPageCount, figures->compressor_page_count);
    put(VmStatistics::faults, figures->faults);
    put(VmStatistics::cowFaults, figures->cow_faults);
    put(VmStatistics::zeroFillCount, figures->zero_fill_count);
    put(VmStatistics::reactivations, figures->reactivations);
    put(VmStatistics::purges, figures->purges);
    put(VmStatistics::decompressions, figures->decompressions);
    put(VmStatistics::compressions, figures->compressions);
    put(VmStatistics::pageIns, figures->pageins);
    put(VmStatistics::pageOuts, figures->pageouts);
    put(VmStatistics::swapIns, figures->swapins);
    put(VmStatistics::swapOuts, figures->swapouts);
    put(VmStatistics::totalUnCompressedPagesInCompressor, figures->total_uncompressed_pages_in_compressor);
    // These three come from the swap reading, the page size included, which is one more reason why
    // a failed swap read has to end the call.
    put(VmStatistics::usedSwap, swap->used);
    put(VmStatistics::totalSwap, swap->total);
    put(VmStatistics::pageSize, swap->page_size);
    return map;
}

}  // namespace macosnative
