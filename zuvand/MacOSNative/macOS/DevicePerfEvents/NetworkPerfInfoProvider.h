#pragma once
// The cumulative input and output error counters of the active, non-loopback link-level network
// interfaces; the device sample sums them.
//
//   NetworkPerfInfoProvider network;   // or NetworkPerfInfoProvider(InterfaceList(fixtureRoot))
//   if (auto list = network.tryGetNetwork()) ...   // absent when no interface is active
//
// No state between calls; any thread, one caller at a time.
#include "MacOSNative/macOS/DevicePerfEvents/INetworkPerfInfoProvider.h"
#include "platform/hoststats/InterfaceList.h"

namespace macosnative {

class NetworkPerfInfoProvider final : public INetworkPerfInfoProvider {
public:
    explicit NetworkPerfInfoProvider(
        platform::hoststats::InterfaceList interfaces = platform::hoststats::InterfaceList());

    std::optional<std::vector<NetworkPerfInfo>> tryGetNetwork() override;

    // The entry's link-level address as the platform renders it, or "00:00:00:00:00:00".
    static std::string macAddress(const platform::hoststats::InterfaceAddress& entry);

private:
    const platform::hoststats::InterfaceList interfaces_;
};

}  // namespace macosnative
