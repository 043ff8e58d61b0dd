/*
 * Folds successive snapshots into one window and keeps its size bounded. aggregate matches records
 * through a hash set, lets matching ones add up their difference, and then trims by keepRank,
 * which judges each record against the newest snapshot.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfo.h"

#include <algorithm>
#include <unordered_set>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// 0 is dropped first.
int keepRank(const AppConsumerInfo& record, const std::unordered_set<AppConsumerInfo, AppConsumerInfoHash>& live) {
    // Exited means that no equal record is in the newest snapshot.
    const bool exited = live.find(record) == live.end();
    const bool hasSums = record.aggregatedAttributes.has_value();
    if (exited) {
        return hasSums ? 1 : 0;
    }
    return hasSums ? 3 : 2;
}

}  // namespace

ResourceConsumerInfo::ResourceConsumerInfo(std::vector<AppConsumerInfo> consumers, double stamp)
    : appConsumers(std::move(consumers)), timestamp(stamp) {}

void ResourceConsumerInfo::aggregate(const ResourceConsumerInfo& newer, std::size_t capacity) {
    // Written as a negation so that a NaN time is refused too. From 100.0, a snapshot at 100.5 is
    // refused and leaves the window untouched; one at 102.0 is folded in.
    if (!(timestamp < newer.timestamp && newer.timestamp - timestamp >= 1.0)) {
        Logger::shared().logWith(Logger::error,
                                 "Could not add new snapshot for averaging. Snapshot must be newer than old.");
        return;
    }
    std::unordered_set<AppConsumerInfo, AppConsumerInfoHash> window(appConsumers.begin(), appConsumers.end());
    for (const AppConsumerInfo& record : newer.appConsumers) {
        const auto found = window.find(record);
        if (found == window.end()) {
            window.insert(record);
            continue;
        }
        // Set elements are const, so the record is copied out, changed and put back. The old one
        // must be erased first, or the insert would find an equal element and do nothing.
        AppConsumerInfo kept = *found;
        window.erase(found);
        kept.aggregate(record);
        window.insert(std::move(kept));
    }
    // The set has no defined order, so the order of the records is not kept.
    appConsumers.assign(window.begin(), window.end());
    timestamp = newer.timestamp;

    if (appConsumers.size() > capacity) {
        const std::unordered_set<AppConsumerInfo, AppConsumerInfoHash> live(newer.appConsumers.begin(),
                                                                            newer.appConsumers.end());
        // With a capacity of 3, ranks 3, 0, 2, 1, 3 sort to 3, 3, 2, 1, 0 and the last two records
        // go.
        std::stable_sort(
            appConsumers.begin(), appConsumers.end(),
            [&](const AppConsumerInfo& a, const AppConsumerInfo& b) { return keepRank(a, live) > keepRank(b, live); });
        appConsumers.erase(appConsumers.begin() + static_cast<std::ptrdiff_t>(capacity), appConsumers.end());
    }
}

}  // namespace macosnative
