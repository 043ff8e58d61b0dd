/*
 * Wires the lookups, the change watcher and the tracker into one working source, then starts and
 * stops it through the tracker. The constructor passes the lookups to the adapter information
 * object, and that object with the forwarder to the tracker. Stopping runs on the tracker's queue,
 * so it has one path for outside callers and another for callers already on that queue.
 */
#include "MacOSNative/macOS/NetworkEvents/NetAdapterEvents.h"

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/NetworkEvents/NetDeviceInfoUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetDot11Utils.h"
#include "MacOSNative/macOS/NetworkEvents/NetEventWatcher.h"
#include "MacOSNative/macOS/NetworkEvents/NetIPUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetInterfaceUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetStatsUtils.h"
#include "platform/dispatch/Sync.h"
#include "platform/netconfig/DynamicStore.h"

namespace macosnative {

NetAdapterEvents::NetAdapterEvents(std::shared_ptr<IEventForwarder> forwarder, double refreshPeriod, double statsPeriod,
                                   double connectDelay, double statsDelay, NetAdapterEventsSetup setup)
    : forwarder_(std::move(forwarder)) {
    using namespace platform::netconfig;
    // The same interfaceRoot also goes to the watcher, the dynamic store and the statistics lookup
    // below, so they all describe one set of interfaces.
    const NetworkInterfaceList interfaces(setup.interfaceRoot, setup.includeVirtualInterfaces);
    const NetworkPreferences preferences(interfaces, setup.ipv6ConfRoot);
    auto interfaceUtils = std::make_shared<NetInterfaceUtils>(interfaces);
    auto watcher = std::make_shared<NetEventWatcher>(setup.interfaceRoot, preferences);
    auto ipUtils =
        std::make_shared<NetIPUtils>(DynamicStore::create("NetAdapterIPUtils", setup.interfaceRoot), preferences);
    auto dot11Utils =
        std::make_shared<NetDot11Utils>(setup.wifiClient, setup.systemProfilerPath, setup.profilerDeadline);
    std::shared_ptr<IIORegistrySearching> registry =
        setup.ioRegistry ? setup.ioRegistry : std::make_shared<IORegistry>();
    auto deviceUtils = std::make_shared<NetDeviceInfoUtils>(registry, "IOEthernetInterface", "IOEthernetController",
                                                            "IOUSBHostDevice");
    auto statsUtils = std::make_shared<NetStatsUtils>(InterfaceMib(setup.interfaceRoot));
    netUtils_ =
        std::make_shared<NetAdapterUtils>(interfaceUtils, ipUtils, watcher, dot11Utils, deviceUtils, statsUtils);
    netTracker_ = std::make_shared<NetTracker>(forwarder_, netUtils_, refreshPeriod, statsPeriod, connectDelay,
                                               statsDelay, setup.clock);
}

void NetAdapterEvents::start() {
    netTracker_->start();
}

void NetAdapterEvents::stop() {
    // The local copy holds the tracker for the whole call, whatever happens to this object
    // meanwhile.
    const auto tracker = netTracker_;
    // Capturing by reference suits this call because it waits for the block to finish.
    const std::error_code failed = platform::dispatch::syncOn(*tracker->queue(), [&tracker] { tracker->stop(); });
    if (failed == std::errc::resource_deadlock_would_occur) {
        // Called from a host callback on the tracker's queue: waiting would wait for itself.
        forwarder_->stop();
        // This block runs after stop has returned, so it captures the shared pointer by value to
        // keep the tracker alive until then.
        tracker->queue()->async([tracker] { tracker->stop(); });
    }
}

}  // namespace macosnative
