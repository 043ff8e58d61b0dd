#pragma once
// Keeps one forwarding window of every process's use: each recordSnapshot folds a fresh
// snapshot of the machine into it, and tryGetPerfInfo hands the window back consolidated into
// applications and cut down to the top consumers, and starts a new one.
//
//   auto provider = ResourceConsumerInfoProvider::createWithAppConsumersConsolidator(
//       std::make_shared<AppConsumerConsolidator>(), std::make_shared<TopAppConsumersFilter>(10));
//   provider->setSnapshotCount(12);
//   provider->recordSnapshot();                         // on each snapshot tick
//   auto window = provider->tryGetPerfInfo();           // on each forwarding tick
//
// Threading: the two operations may come from different threads; the window is touched only in
// blocks run synchronously on the provider's own serial queue, where the packaging runs too. The
// process walk runs on the caller's thread. Must not be called from its own queue. snapshotCount
// is a plain field, set by one owner.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/IResourceConsumerInfoProvider.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {

class ResourceConsumerInfoProvider final : public IResourceConsumerInfoProvider {
public:
    // The machine's processes through the procfs at `procRoot`; a window holds at most
    // `windowCapacity` records.
    static std::shared_ptr<ResourceConsumerInfoProvider> createWithAppConsumersConsolidator(
        std::shared_ptr<IAppConsumerConsolidator> consolidator, std::shared_ptr<IAppConsumerFilter> filter,
        const std::filesystem::path& procRoot = platform::procstat::kSystemRoot,
        std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock(),
        std::size_t windowCapacity = ResourceConsumerInfo::kDefaultCapacity);

    ResourceConsumerInfoProvider(std::shared_ptr<IAppConsumerConsolidator> consolidator,
                                 std::shared_ptr<IAppConsumerFilter> filter, AppConsumerInfoProvider snapshotTaker,
                                 std::shared_ptr<platform::clock::Clock> clock, std::size_t windowCapacity);

    std::int64_t snapshotCount() const override;
    void setSnapshotCount(std::int64_t count) override;
    void recordSnapshot() override;
    std::optional<ResourceConsumerInfo> tryGetPerfInfo() override;

private:
    std::int64_t snapshotCount_ = 60;
    const AppConsumerInfoProvider appConsumerInfoProvider_;
    const std::shared_ptr<IAppConsumerFilter> topConsumersFilter_;
    const std::shared_ptr<IAppConsumerConsolidator> appConsumersConsolidator_;
    const std::shared_ptr<platform::clock::Clock> clock_;
    const std::size_t windowCapacity_;
    std::optional<ResourceConsumerInfo> lastSnapshot_;
    const std::shared_ptr<platform::dispatch::Queue> snapshotQueue_;
};

}  // namespace macosnative
