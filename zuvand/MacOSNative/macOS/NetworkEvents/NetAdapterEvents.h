#pragma once
// The network adapter source a host makes: it builds and owns the whole machinery (lookups,
// adapter information, change watcher, tracker) around the host's event forwarder, and starts
// and stops it.
//
//   auto forwarder = std::make_shared<EventForwarder>(&onAdapter, &onEvent);
//   auto source = std::make_shared<NetAdapterEvents>(forwarder, 3600, 60, 30, 5);
//   source->start();                   // returns at once; records come on the tracker's queue
//   source->stop();                    // returns when the tracker has stopped (up to ~5 s)
//
// The machine's folders and tools are the defaults of NetAdapterEventsSetup; tests point them
// at fixtures. A stop called from inside one of the host's callbacks (which run on the tracker's
// queue) cannot wait for that queue: the callbacks are dropped at once and the rest of the stop
// is queued behind the running callback. start and stop from the host's thread; not started
// again after stop.
#include <chrono>
#include <memory>
#include <string>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/NetworkEvents/EventForwarder.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetTracker.h"
#include "platform/clock/Clock.h"
#include "platform/netconfig/NetworkPreferences.h"
#include "platform/wifi/WifiClient.h"

namespace macosnative {

// Where the source finds the machine's network facts.
struct NetAdapterEventsSetup {
    std::string interfaceRoot = "/sys/class/net";
    std::string ipv6ConfRoot = platform::netconfig::NetworkPreferences::kDefaultIpv6ConfRoot;
    // Software-only interfaces (veth, dummy) count as Ethernet adapters too.
    bool includeVirtualInterfaces = false;
    // Null: the machine's own (none, when it has no Wi-Fi hardware).
    std::shared_ptr<platform::wifi::WifiClient> wifiClient;
    std::string systemProfilerPath = "/usr/sbin/system_profiler";
    std::chrono::milliseconds profilerDeadline = std::chrono::seconds(60);
    // Null: the machine's registry.
    std::shared_ptr<IIORegistrySearching> ioRegistry;
    std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock();
};

class NetAdapterEvents final : public NativeObject {
public:
    NetAdapterEvents(std::shared_ptr<IEventForwarder> forwarder, double refreshPeriod, double statsPeriod,
                     double connectDelay, double statsDelay, NetAdapterEventsSetup setup = {});

    void start();
    void stop();

    const std::shared_ptr<NetTracker>& netTracker() const { return netTracker_; }

private:
    std::shared_ptr<IEventForwarder> forwarder_;
    std::shared_ptr<NetAdapterUtils> netUtils_;
    std::shared_ptr<NetTracker> netTracker_;
};

class ClassRegistry;
// "EventForwarder" (callbacks "adapterCallback", a netAdapterCallback, and "eventCallback", a
// netEventCallback, both optional; one of another type or form makes none) and "NetAdapterEvents" (object "forwarder";
// numbers "refreshPeriod", "statsPeriod", "connectDelay", "statsDelay"; optional texts "interfaceRoot", "ipv6ConfRoot",
// "systemProfilerPath", "wifiFixture", number "includeVirtualInterfaces").
void registerNetworkEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
