#include "MacOSNative/macOS/NetworkEvents/NetInterfaceUtils.h"

namespace macosnative {

NetInterfaceUtils::NetInterfaceUtils(platform::netconfig::NetworkInterfaceList list) : list_(std::move(list)) {}

std::vector<NetInterface> NetInterfaceUtils::getInterfaces() {
    std::vector<NetInterface> interfaces;
    for (const auto& listed : list_.interfaces()) {
        NetInterface interface;
        interface.bsdName = listed.name;
        interface.interfaceType = listed.kind == platform::netconfig::NetworkInterface::Kind::wireless
                                      ? NetAdapterType::Wireless
                                      : NetAdapterType::Ethernet;
        interface.description = listed.displayName;
        interface.physAddr = listed.hardwareAddress;
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

}  // namespace macosnative
