/*
 * Drives an info provider with two timers and hands the finished windows to the host. The factory
 * checks its arguments, startListeningAt queues the schedules, and tick sends each timer to its
 * work: one adds a snapshot to the provider, the other takes the window out, maps it and delivers
 * it. The window itself lives in the provider, so this class keeps no samples.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"

#include <chrono>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventMapper.h"

namespace macosnative {
namespace {

// In seconds: 2 is accepted, 1 is refused. ResourceConsumerInfo::aggregate rejects snapshots less
// than 1.0 apart, so the interval must stay clear of that.
constexpr std::int64_t kSmallestSnapshotInterval = 2;

}  // namespace

std::shared_ptr<ResourceConsumerEvents> ResourceConsumerEvents::initWithSnapshotInterval(
    std::int64_t snapshotInterval, std::shared_ptr<IResourceConsumerInfoProvider> infoProvider, eventCallback callback,
    std::shared_ptr<platform::clock::Clock> clock) {
    if (snapshotInterval < kSmallestSnapshotInterval) {
        Logger::shared().logWith(Logger::error, "Snapshot interval must be atleast a second");
        return nullptr;
    }
    if (!infoProvider) {
        Logger::shared().logWith(Logger::error,
                                 "Missing ResourceConsumer info provider. ResourceConsumer events won't be generated.");
        return nullptr;
    }
    // make_shared needs a public constructor; the private Checked argument keeps other callers
    // from using it.
    return std::make_shared<ResourceConsumerEvents>(Checked(), snapshotInterval, std::move(infoProvider), callback,
                                                    std::move(clock));
}

ResourceConsumerEvents::ResourceConsumerEvents(Checked, std::int64_t snapshotInterval,
                                               std::shared_ptr<IResourceConsumerInfoProvider> infoProvider,
                                               eventCallback callback, std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("com.zuvan.reourceConsumerEvents"), std::move(clock), {},
                        nullptr, callback),
      snapshotInterval_(snapshotInterval),
      infoProvider_(std::move(infoProvider)) {}

void ResourceConsumerEvents::startListeningAt(std::int64_t forwardInterval) {
    queueStart([forwardInterval](ResourceConsumerEvents& self) {
        // Whole snapshots per forwarding interval: 60 over 5 gives 12, and 62 over 5 also gives
        // 12. The factory's minimum rules out a division by zero. The count is set before the
        // schedules are returned, so it is in place for the first snapshot of this start.
        self.infoProvider_->setSnapshotCount(forwardInterval / self.snapshotInterval_);
        Schedules schedules;
        schedules[kForwardTimer] = TimerSchedule::everySeconds(forwardInterval);
        schedules[kSnapshotTimer] = TimerSchedule::everySeconds(self.snapshotInterval_);
        return schedules;
    });
}

void ResourceConsumerEvents::tick(std::size_t timer) {
    if (timer == kForwardTimer) {
        forwarderTimerCallback();
    } else {
        infoProvider_->recordSnapshot();
    }
}

// A missing window and a window without usable entries end the same way: one error line and no
// call to the host.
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
    // A non-const copy for the host's pointer. It shares its texts with `event`, so they are freed
    // through `record` alone.
    resource_consumer_event_t record = *event;
    if (const auto deliver = callback()) {
        deliver(&record);
    }
    // Runs even when there is no callback, since the texts were allocated by the mapping. A host
    // that wants to keep a text must copy it during the callback.
    ResourceConsumerEventMapper::freeStrings(record);
}

}  // namespace macosnative
