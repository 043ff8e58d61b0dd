/*
 * Collects process snapshots into a current window and, on request, turns that window into the
 * list of top applications. recordSnapshot reads the processes, stamps the result and starts or
 * extends lastSnapshot_; tryGetPerfInfo takes lastSnapshot_ away, consolidates it and filters it.
 * Both reach lastSnapshot_ only inside synchronous blocks on snapshotQueue_, so a window is never
 * handed out half folded.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfoProvider.h"

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"
#include "platform/dispatch/Sync.h"

namespace macosnative {

std::shared_ptr<ResourceConsumerInfoProvider> ResourceConsumerInfoProvider::createWithAppConsumersConsolidator(
    std::shared_ptr<IAppConsumerConsolidator> consolidator, std::shared_ptr<IAppConsumerFilter> filter,
    const std::filesystem::path& procRoot, std::shared_ptr<platform::clock::Clock> clock, std::size_t windowCapacity) {
    // The clock is copied here because the next statement moves it into the provider; both then
    // use the same clock.
    auto taker = AppConsumerInfoProvider::reading(procRoot, clock);
    return std::make_shared<ResourceConsumerInfoProvider>(std::move(consolidator), std::move(filter), std::move(taker),
                                                          std::move(clock), windowCapacity);
}

ResourceConsumerInfoProvider::ResourceConsumerInfoProvider(std::shared_ptr<IAppConsumerConsolidator> consolidator,
                                                           std::shared_ptr<IAppConsumerFilter> filter,
                                                           AppConsumerInfoProvider snapshotTaker,
                                                           std::shared_ptr<platform::clock::Clock> clock,
                                                           std::size_t windowCapacity)
    : appConsumerInfoProvider_(std::move(snapshotTaker)),
      topConsumersFilter_(std::move(filter)),
      appConsumersConsolidator_(std::move(consolidator)),
      clock_(std::move(clock)),
      windowCapacity_(windowCapacity),
      snapshotQueue_(platform::dispatch::makeSerialQueue("com.zuvan.resourceConsumerInfoProvider.snapshot")) {}

std::int64_t ResourceConsumerInfoProvider::snapshotCount() const {
    return snapshotCount_;
}

void ResourceConsumerInfoProvider::setSnapshotCount(std::int64_t count) {
    snapshotCount_ = count;
}

void ResourceConsumerInfoProvider::recordSnapshot() {
    // The process walk stays outside the queue, so a slow one does not hold up tryGetPerfInfo on
    // another thread. When it yields nothing, the window stays as it was.
    auto records = appConsumerInfoProvider_.snapshot(snapshotCount_);
    if (!records) {
        return;
    }
    ResourceConsumerInfo snapshot(std::move(*records), secondsSince1970(*clock_));
    // The block captures locals by reference, which works only because the call waits for it to
    // finish.
    platform::dispatch::syncOn(*snapshotQueue_, [&] {
        // The first snapshot is the baseline that later ones are compared with, so 12 snapshots
        // cover 11 intervals.
        if (!lastSnapshot_) {
            lastSnapshot_ = std::move(snapshot);
            // With no older snapshot to rank against, the front of the list is kept: at a capacity
            // of 10,000, the last 50 of 10,050 records go.
            if (lastSnapshot_->appConsumers.size() > windowCapacity_) {
                auto& records = lastSnapshot_->appConsumers;
                records.erase(records.begin() + static_cast<std::ptrdiff_t>(windowCapacity_), records.end());
            }
        } else {
            lastSnapshot_->aggregate(snapshot, windowCapacity_);
        }
    });
}

std::optional<ResourceConsumerInfo> ResourceConsumerInfoProvider::tryGetPerfInfo() {
    std::optional<ResourceConsumerInfo> result;
    platform::dispatch::syncOn(*snapshotQueue_, [&] {
        if (!lastSnapshot_) {
            Logger::shared().logWith(
                Logger::error, "Missing last ResourceConsumer snapshot. ResourceConsumer event won't be generated.");
            return;
        }
        ResourceConsumerInfo window = std::move(*lastSnapshot_);
        // Moving from the optional's value leaves it engaged. Without the reset, the next snapshot
        // would be folded into the emptied window instead of starting a new one.
        lastSnapshot_.reset();
        // Consolidation comes before selection, so the top places go to whole applications and not
        // to single processes.
        auto applications = appConsumersConsolidator_->consolidateWithConsumers(window.appConsumers);
        auto selected = topConsumersFilter_->selectWithTop(AppConsumersSelectionCriteria::all, applications);
        // The result carries the time it was handed out, not that of the last snapshot.
        result.emplace(std::move(selected), secondsSince1970(*clock_));
    });
    return result;
}

}  // namespace macosnative
