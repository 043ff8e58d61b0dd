/*
 * Turns a provider's snapshot of machine facts into a C record on each timer tick and lends it to
 * the registered callback. The base class owns the timer and the queue; this code supplies the
 * schedule and the tick. A tick gathers, fills the record, delivers it and then frees its strings,
 * so a callback that keeps a text must copy it.
 */
#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "MacOSNative/macOS/Common/CRecordStrings.h"

namespace macosnative {
namespace {

// The first record comes after one interval, but at most this long after the start.
constexpr std::int64_t kLongestFirstDelay = 60;

// An interval of 300 gives a first record after 60 seconds and then one every 300; an interval of
// 10 gives 10 for both.
TimerSchedule FirstRecordSoon(std::int64_t interval) {
    const std::chrono::seconds every = TimerSchedule::period(interval);
    return {std::min(every, std::chrono::seconds(kLongestFirstDelay)), every};
}

}  // namespace

std::shared_ptr<AssetEvents> AssetEvents::initWith(std::shared_ptr<IAssetInfoProvider> provider, std::int64_t interval,
                                                   std::shared_ptr<platform::clock::Clock> clock) {
    return std::make_shared<AssetEvents>(std::move(provider), interval, std::move(clock));
}

AssetEvents::AssetEvents(std::shared_ptr<IAssetInfoProvider> provider, std::int64_t interval,
                         std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("assetEventsQueue"), std::move(clock),
                        {FirstRecordSoon(interval)}),
      provider_(std::move(provider)) {}

void AssetEvents::tick() {
    if (!provider_) {
        return;
    }
    const AssetInfo info = provider_->getAssertInfo();
    asset_event_t event;
    // Clears from the start through diskFreeSpacePercentage, so the string pointers are null until
    // makeAssetEvent sets them.
    std::memset(&event, 0, offsetof(asset_event_t, diskFreeSpacePercentage) + sizeof event.diskFreeSpacePercentage);
    makeAssetEvent(event, info);
    if (const auto deliver = callback()) {
        deliver(&event);
    }
    // Runs even without a callback, since the strings were allocated either way.
    std::free(event.firmwareVersion);
    std::free(event.processor);
    std::free(event.systemType);
    std::free(event.timeZone);
}

void AssetEvents::makeAssetEvent(asset_event_t& event, const AssetInfo& info) {
    event.firmwareVersion = makeCString(info.firmwareVersion);
    event.processor = makeCString(info.processor);
    event.systemType = makeCString(info.systemType);
    event.timeZone = makeCString(info.timeZone);
    event.memoryBytes = info.memoryBytes;
    event.diskFreeSpace = info.diskFreeSpaceMb;
    event.diskFreeSpacePercentage = info.diskFreeSpacePercentage;
}

}  // namespace macosnative
