#pragma once
// What the adapter information needs of the interface list: the machine's Ethernet and Wi-Fi
// interfaces (NetInterfaceUtils.h is the module's). Called on the tracker's queue only.
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/NetworkEvents/NetEnumerations.h"

namespace macosnative {

struct NetInterface {
    std::string bsdName;
    NetAdapterType interfaceType = NetAdapterType::Ethernet;  // never Unknown in a listed interface
    std::optional<std::string> description;
    std::optional<std::string> physAddr;
};

class INetInterfaceUtils {
public:
    virtual ~INetInterfaceUtils() = default;
    // In the platform's order.
    virtual std::vector<NetInterface> getInterfaces() = 0;
};

}  // namespace macosnative
