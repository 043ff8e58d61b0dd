#pragma once
// Builds the host's network adapter records from a NetAdapter and calls the host's C callbacks
// with them: the adapter record (device_network_adapter_t) and the layer-2 event records
// (net_event_l2_t: connected, disconnected, reconfigured, statistics).
//
//   auto forwarder = std::make_shared<EventForwarder>(&onAdapter, &onEvent);   // either may be null
//   forwarder->createNetConnectedEventFor(adapter);     // on the tracker's queue
//   forwarder->stop();                                   // later records reach no callback
//
// A record lives on the forwarder's stack for the call; its texts are heap copies freed right
// after the callback returns. Parts an event does not fill are zero. Statistics fields sample
// (and so restart) the adapter's counters. Called on the tracker's queue, one call at a time;
// stop may come from any thread.
#include <atomic>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/NetworkEvents/IEventForwarder.h"

namespace macosnative {

class EventForwarder final : public IEventForwarder {
public:
    EventForwarder(netAdapterCallback adapterEventHandler, netEventCallback networkEventHandler);

    void createNetAdapterEventFor(NetAdapter& adapter) override;
    void createNetConnectedEventFor(NetAdapter& adapter) override;
    void createNetDisconnectedEventFor(NetAdapter& adapter) override;
    void createNetReconfigEventFor(NetAdapter& adapter) override;
    void createNetStatsEventFor(NetAdapter& adapter) override;
    void stop() override;

private:
    void sendEvent(net_event_l2_type_t type, NetAdapter& adapter);

    std::atomic<netAdapterCallback> adapterEventHandler_;
    std::atomic<netEventCallback> networkEventHandler_;
};

}  // namespace macosnative
