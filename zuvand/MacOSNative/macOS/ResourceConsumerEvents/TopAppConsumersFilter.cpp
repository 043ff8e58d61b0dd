/*
 * Turns a list of consumer records into a selection ordered by load. selectWithTop picks the
 * route: a single criterion returns its whole ranking, while the combined one runs three rankings
 * and lets add merge the leaders in the order processor, memory, disk. The merge relies on
 * addedElements_ to spot a record taken from an earlier ranking, so that set has to be empty when
 * a selection starts.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"

#include <algorithm>
#include <cmath>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// The ranking key of a record; absent when the record is not ranked under the criterion.
std::optional<double> rankingKey(std::int64_t criterion, const AppConsumerAttributes& averages) {
    // A zero average leaves the record out instead of ranking it last, so an application idle in
    // one figure takes no leader's place there. Network has no case of its own and falls to the
    // default, which makes its ranking empty.
    switch (criterion) {
        case AppConsumersSelectionCriteria::cpu:
            return averages.cpuPercent > 0.0 ? std::optional<double>(averages.cpuPercent) : std::nullopt;
        case AppConsumersSelectionCriteria::memory:
            return averages.memoryPercent > 0.0 ? std::optional<double>(averages.memoryPercent) : std::nullopt;
        case AppConsumersSelectionCriteria::disk:
            return averages.diskIOBytesPerSec != 0
                       ? std::optional<double>(static_cast<double>(averages.diskIOBytesPerSec))
                       : std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

TopAppConsumersFilter::TopAppConsumersFilter(std::int64_t topCount) : topCount_(topCount) {}

std::int64_t TopAppConsumersFilter::topCount() const {
    return topCount_;
}

void TopAppConsumersFilter::setTopCount(std::int64_t count) {
    topCount_ = count;
}

std::vector<AppConsumerInfo> TopAppConsumersFilter::ranking(std::int64_t criterion,
                                                            const std::vector<AppConsumerInfo>& consumers) const {
    // The pointers refer into consumers, which stays unchanged during the call, so records are
    // copied once, after sorting.
    std::vector<std::pair<double, const AppConsumerInfo*>> ranked;
    for (const AppConsumerInfo& record : consumers) {
        const auto averages = record.averagedAttributes();
        if (!averages) {
            Logger::shared().logWith(
                Logger::error,
                "Ignoring app consumer with missing averaged attributes. { package: " + record.packageName +
                    ", process: " + record.processName + ", pid: " + std::to_string(record.pid) +
                    ", ppid: " + std::to_string(record.ppid) + ", user: " + record.user + " }");
            continue;
        }
        if (const auto key = rankingKey(criterion, *averages)) {
            ranked.emplace_back(*key, &record);
        }
    }
    // Highest key first; the stable sort keeps tied records in input order, so the cut after k is
    // repeatable.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<AppConsumerInfo> result;
    result.reserve(ranked.size());
    for (const auto& [key, record] : ranked) {
        result.push_back(*record);
    }
    return result;
}

void TopAppConsumersFilter::add(const std::vector<AppConsumerInfo>& ranked, std::int64_t k,
                                std::vector<AppConsumerInfo>& result) {
    // A duplicate still uses up one of the k places: with k at 3 and two of the leaders already
    // taken, this ranking adds one record. A zero or negative k adds nothing.
    for (std::int64_t i = 0; i < k && i < static_cast<std::int64_t>(ranked.size()); ++i) {
        const AppConsumerInfo& record = ranked[static_cast<std::size_t>(i)];
        if (addedElements_.insert(record).second) {
            result.push_back(record);
        }
    }
}

std::vector<AppConsumerInfo> TopAppConsumersFilter::selectWithTop(std::int64_t criterion,
                                                                  const std::vector<AppConsumerInfo>& consumers) {
    std::vector<AppConsumerInfo> result;
    if (criterion >= AppConsumersSelectionCriteria::cpu && criterion <= AppConsumersSelectionCriteria::network) {
        result = ranking(criterion, consumers);
    } else if (criterion == AppConsumersSelectionCriteria::all) {
        // Integer division: 10 gives 3 per ranking, and 2 gives 0, hence an empty result.
        const std::int64_t k = topCount_ / 3;
        add(ranking(AppConsumersSelectionCriteria::cpu, consumers), k, result);
        add(ranking(AppConsumersSelectionCriteria::memory, consumers), k, result);
        add(ranking(AppConsumersSelectionCriteria::disk, consumers), k, result);
    }
    // Left filled, the set would keep this window's leaders out of the next selection.
    addedElements_.clear();
    return result;
}

}  // namespace macosnative
