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

}  // namespace

std::shared_ptr<AssetEvents> AssetEvents::initWith(std::shared_ptr<IAssetInfoProvider> provider, std::int64_t interval,
                                                   std::shared_ptr<platform::clock::Clock> clock) {
    return std::make_shared<AssetEvents>(std::move(provider), interval, std::move(clock));
}

AssetEvents::AssetEvents(std::shared_ptr<IAssetInfoProvider> provider, std::int64_t interval,
                         std::shared_ptr<platform::clock::Clock> clock)
    : provider_(std::move(provider)),
      interval_(interval > 0 ? interval : 1),
      clock_(std::move(clock)),
      execQueue_(platform::dispatch::makeSerialQueue("assetEventsQueue")) {}

AssetEvents::~AssetEvents() {
    if (timer_) {
        timer_->cancel();
    }
}

void AssetEvents::startListening(assetEventCallback callback) {
    execQueue_->async([weak = weak_from_this(), callback] {
        if (auto self = weak.lock()) {
            self->start(callback);
        }
    });
}

void AssetEvents::stopListening() {
    execQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->stop();
        }
    });
}

void AssetEvents::start(assetEventCallback callback) {
    assetEventCallback_ = callback;
    // A replaced timer that was never cancelled would keep a second stream of ticks going.
    if (timer_) {
        timer_->cancel();
    }
    timer_ = clock_->makeTimer(execQueue_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
    timer_->schedule(std::chrono::seconds(std::min(interval_, kLongestFirstDelay)), std::chrono::seconds(interval_));
}

void AssetEvents::stop() {
    if (timer_) {
        timer_->cancel();
    }
    assetEventCallback_ = nullptr;
}

void AssetEvents::tick() {
    if (!provider_) {
        return;
    }
    const AssetInfo info = provider_->getAssertInfo();
    asset_event_t event;
    std::memset(&event, 0, offsetof(asset_event_t, diskFreeSpacePercentage) + sizeof event.diskFreeSpacePercentage);
    makeAssetEvent(event, info);
    if (assetEventCallback_) {
        assetEventCallback_(&event);
    }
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
