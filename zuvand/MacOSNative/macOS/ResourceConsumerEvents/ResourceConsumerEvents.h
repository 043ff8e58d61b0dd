#pragma once
// The periodic top-applications source: every snapshot interval the provider records a
// snapshot of all processes, and every forwarding interval the finished window becomes one
// resource_consumer_event_t for the host's callback.
//
//   auto source = ResourceConsumerEvents::initWithSnapshotInterval(5, provider, &onConsumers);
//   if (!source) ...                       // a snapshot interval below 2 or no provider: logged
//   source->startListeningAt(60);          // snapshots every 5 s, a record every 60 s
//   source->stopListening();
//
// Threading: both timers, the start and stop work, the snapshots, the packaging and the callback
// run on the source's own serial queue; start and stop only queue their work. Timer handlers
// hold the source weakly. A second start cancels the timers of the first; destruction cancels
// both (Common/PeriodicListening.h). The record lives for the callback only.

#include <cstdint>
#include <memory>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/IResourceConsumerInfoProvider.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class ResourceConsumerEvents final : public NativeObject,
                                     public PeriodicListening<ResourceConsumerEvents, eventCallback, 2>,
                                     public std::enable_shared_from_this<ResourceConsumerEvents> {
    // Only initWithSnapshotInterval constructs, so no source exists that its checks refused.
    struct Checked {
        explicit Checked() = default;
    };

public:
    // Null, with a level-4 line, for an interval below 2 seconds or a null provider.
    static std::shared_ptr<ResourceConsumerEvents> initWithSnapshotInterval(
        std::int64_t snapshotInterval, std::shared_ptr<IResourceConsumerInfoProvider> infoProvider,
        eventCallback callback, std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    ResourceConsumerEvents(Checked, std::int64_t snapshotInterval,
                           std::shared_ptr<IResourceConsumerInfoProvider> infoProvider, eventCallback callback,
                           std::shared_ptr<platform::clock::Clock> clock);

    void startListeningAt(std::int64_t forwardInterval);
    using PeriodicListening::stopListening;

    // The queue everything runs on, for a host or test that must wait for queued work.
    const std::shared_ptr<platform::dispatch::Queue>& execQueue() const { return m_execQueue; }

private:
    friend PeriodicListening;
    using PeriodicListening::startListening;  // the callback comes at creation
    // The timers, in the order they start.
    enum Timer : std::size_t { kForwardTimer, kSnapshotTimer };
    void tick(std::size_t timer);
    void forwarderTimerCallback();

    const std::int64_t snapshotInterval_;
    const std::shared_ptr<IResourceConsumerInfoProvider> infoProvider_;
};

}  // namespace macosnative
