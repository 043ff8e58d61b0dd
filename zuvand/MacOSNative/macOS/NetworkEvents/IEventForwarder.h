#pragma once
// What the tracker needs of the event forwarder (EventForwarder.h is the module's): one
// operation per record the host receives, and stop, which drops the host's callbacks.
// Called on the tracker's queue only.
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapter.h"

namespace macosnative {

class IEventForwarder : public NativeObject {
public:
    virtual void createNetAdapterEventFor(NetAdapter& adapter) = 0;
    virtual void createNetConnectedEventFor(NetAdapter& adapter) = 0;
    virtual void createNetDisconnectedEventFor(NetAdapter& adapter) = 0;
    virtual void createNetReconfigEventFor(NetAdapter& adapter) = 0;
    virtual void createNetStatsEventFor(NetAdapter& adapter) = 0;
    virtual void stop() = 0;
};

}  // namespace macosnative
