#pragma once
// The periodic asset source: on every tick the provider gathers a snapshot of the machine's
// inventory facts and the host's callback receives it as one asset_event_t, changed or not.
//
//   auto source = AssetEvents::initWith(provider, 300);
//   source->startListening(&onAsset);      // first record after min(interval, 60 s), then every interval
//   source->stopListening();
//
// Threading: the start and stop work, the timer, the gathering (system_profiler included) and
// the callback run on the source's serial queue "assetEventsQueue"; start and stop only queue
// their work (Common/PeriodicListening.h: the timer holds the source weakly, a second start
// cancels the first start's timer, destruction cancels the timer). The record lives for the
// callback only.

#include <cstdint>
#include <memory>

#include "MacOSNative/macOS/AssetEvents/IAssetInfoProvider.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class AssetEvents final : public NativeObject,
                          public PeriodicListening<AssetEvents, assetEventCallback>,
                          public std::enable_shared_from_this<AssetEvents> {
public:
    // initWith:interval: - the interval in seconds; 0 or below ticks every second.
    static std::shared_ptr<AssetEvents> initWith(
        std::shared_ptr<IAssetInfoProvider> provider, std::int64_t interval,
        std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    AssetEvents(std::shared_ptr<IAssetInfoProvider> provider, std::int64_t interval,
                std::shared_ptr<platform::clock::Clock> clock);

    // The queue everything runs on, for a host or test that must wait for queued work.
    const std::shared_ptr<platform::dispatch::Queue>& execQueue() const { return m_execQueue; }

    // Fills a zeroed record from the snapshot; its texts are heap copies the caller frees.
    static void makeAssetEvent(asset_event_t& event, const AssetInfo& info);

private:
    friend PeriodicListening;
    void tick();

    const std::shared_ptr<IAssetInfoProvider> provider_;
};

}  // namespace macosnative
