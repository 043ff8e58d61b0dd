/*
 * Gives each host statistic a compile-time name and turns it into the text under which the
 * statistics map holds it. The enumerators count up from zero and index a table of texts, so the
 * two lists are tied by position alone. A new statistic goes into both at the same place, or the
 * keys after it get each other's texts.
 */
#pragma once
// The key texts of the host statistics map (IHostStatistics), in the platform's order.
//
//   statistics.at(vmStatisticsKey(VmStatistics::wiredCount))
//
// Constant data; any thread.
#include <string_view>

namespace macosnative {

enum class VmStatistics {
    freeCount,
    activeCount,
    inactiveCount,
    wiredCount,
    zeroFillCount,
    reactivations,
    pageIns,
    pageOuts,
    faults,
    cowFaults,
    lookups,
    hits,
    purges,
    purgeableCount,
    speculativeCount,
    decompressions,
    compressions,
    swapIns,
    swapOuts,
    compressorPageCount,
    throttledCount,
    externalPageCount,
    internalPageCount,
    totalUnCompressedPagesInCompressor,
    totalRAM,
    usedSwap,
    totalSwap,
    pageSize,
};

// The key must be one of the enumerators, as its number is the index: wiredCount is 3 and picks
// the fourth text.
constexpr std::string_view vmStatisticsKey(VmStatistics key) {
    constexpr std::string_view keys[] = {
        "freeCount",      "activeCount",       "inactiveCount",     "wiredCount",
        "zeroFillCount",  "reactivations",     "pageIns",           "pageOuts",
        "faults",         "cowFaults",         "lookups",           "hits",
        "purges",         "purgeableCount",    "speculativeCount",  "decompressions",
        "compressions",   "swapIns",           "swapOuts",          "compressorPageCount",
        "throttledCount", "externalPageCount", "internalPageCount", "totalUnCompressedPagesInCompressor",
        "totalRAM",       "usedSwap",          "totalSwap",         "pageSize"};
    return keys[static_cast<int>(key)];
}

}  // namespace macosnative
