#pragma once
// Lists the machine's Ethernet and Wi-Fi interfaces for the adapter source; bridges, tunnels,
// loopback and the like are never listed.
//
//   NetInterfaceUtils utils(platform::netconfig::NetworkInterfaceList{});
//   for (const NetInterface& interface : utils.getInterfaces()) ...
//
// No state; the list is read at every call. A list that cannot be read whole (at the descriptor
// limit, say) is logged as an error, as every other source logs its failures, rather than
// passing for a machine without adapters. Called on the tracker's queue.
#include "MacOSNative/macOS/NetworkEvents/INetInterfaceUtils.h"
#include "platform/netconfig/NetworkInterfaceList.h"

namespace macosnative {

class NetInterfaceUtils final : public INetInterfaceUtils {
public:
    explicit NetInterfaceUtils(platform::netconfig::NetworkInterfaceList list);

    std::vector<NetInterface> getInterfaces() override;

private:
    const platform::netconfig::NetworkInterfaceList list_;
};

}  // namespace macosnative
