#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"

#include <chrono>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventMapper.h"

namespace macosnative {
namespace {

constexpr std::int64_t kSmallestSnapshotInterval = 2;

// The timers need a positive period; a forwarding interval of 0 or below ticks every second.
std::chrono::seconds period(std::int64_t seconds) {
    return std::chrono::seconds(seconds > 0 ? seconds : 1);
}

}  // namespace

std::shared_ptr<ResourceConsumerEvents> ResourceConsumerEvents::initWithSnapshotInterval(
    std::int64_t snapshotInterval, std::shared_ptr<IResourceConsumerInfoProvider> infoProvider, eventCallback callback,
    std::shared_ptr<platform::clock::Clock> clock) {
    if (snapshotInterval < kSmallestSnapshotInterval) {
        Logger::shared().logWith(Logger::error, "Snapshot interval must be atleast a second");
        return nullptr;
    }
    return std::make_shared<ResourceConsumerEvents>(snapshotInterval, std::move(infoProvider), callback,
                                                    std::move(clock));
}

ResourceConsumerEvents::ResourceConsumerEvents(std::int64_t snapshotInterval,
                                               std::shared_ptr<IResourceConsumerInfoProvider> infoProvider,
                                               eventCallback callback, std::shared_ptr<platform::clock::Clock> clock)
    : eventCallback_(callback),
      snapshotInterval_(snapshotInterval),
      infoProvider_(std::move(infoProvider)),
      clock_(std::move(clock)),
      execQueue_(platform::dispatch::makeSerialQueue("com.zuvan.reourceConsumerEvents")) {}

ResourceConsumerEvents::~ResourceConsumerEvents() {
    if (forwardTimer_) {
        forwardTimer_->cancel();
    }
    if (snapshotTimer_) {
        snapshotTimer_->cancel();
    }
}

void ResourceConsumerEvents::startListeningAt(std::int64_t forwardInterval) {
    execQueue_->async([weak = weak_from_this(), forwardInterval] {
        if (auto self = weak.lock()) {
            self->start(forwardInterval);
        }
    });
}

void ResourceConsumerEvents::stopListening() {
    execQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->stop();
        }
    });
}

void ResourceConsumerEvents::start(std::int64_t forwardInterval) {
    infoProvider_->setSnapshotCount(forwardInterval / snapshotInterval_);
    forwardInterval_ = forwardInterval;
    // A stored timer keeps ticking unless cancelled: two starts would run two tick streams.
    if (forwardTimer_) {
        forwardTimer_->cancel();
    }
    if (snapshotTimer_) {
        snapshotTimer_->cancel();
    }
    std::weak_ptr<ResourceConsumerEvents> weak = weak_from_this();
    forwardTimer_ = clock_->makeTimer(execQueue_, [weak] {
        if (auto self = weak.lock()) {
            self->forwarderTimerCallback();
        }
    });
    snapshotTimer_ = clock_->makeTimer(execQueue_, [weak] {
        if (auto self = weak.lock()) {
            self->infoProvider_->recordSnapshot();
        }
    });
    forwardTimer_->schedule(period(forwardInterval), period(forwardInterval));
    snapshotTimer_->schedule(period(snapshotInterval_), period(snapshotInterval_));
}

void ResourceConsumerEvents::stop() {
    if (forwardTimer_) {
        forwardTimer_->cancel();
        forwardTimer_.reset();
    }
    if (snapshotTimer_) {
        snapshotTimer_->cancel();
        snapshotTimer_.reset();
    }
    eventCallback_ = nullptr;
}

void ResourceConsumerEvents::forwarderTimerCallback() {
    const auto window = infoProvider_->tryGetPerfInfo();
    std::optional<resource_consumer_event_t> event;
    if (window) {
        event = ResourceConsumerEventMapper::lumoraEvent(*window);
    }
    if (!event) {
        Logger::shared().logWith(Logger::error, "Could not create resource consumer event.");
        return;
    }
    resource_consumer_event_t record = *event;
    if (eventCallback_) {
        eventCallback_(&record);
    }
    ResourceConsumerEventMapper::freeStrings(record);
}

}  // namespace macosnative
