/*
 * Converts the platform's interface list into NetInterface records, one for each entry and in the
 * same order. A read error is logged but does not end the call.
 */
#include "MacOSNative/macOS/NetworkEvents/NetInterfaceUtils.h"

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

NetInterfaceUtils::NetInterfaceUtils(platform::netconfig::NetworkInterfaceList list) : list_(std::move(list)) {}

std::vector<NetInterface> NetInterfaceUtils::getInterfaces() {
    std::vector<NetInterface> interfaces;
    std::error_code failed;
    const auto all = list_.interfaces(failed);
    if (failed) {
        Logger::shared().logWith(Logger::error, "Error: Failed to list the network interfaces: " + failed.message());
    }
    // Runs after a failure too, so the entries that were read before it are still returned.
    for (const auto& listed : all) {
        NetInterface interface;
        interface.bsdName = listed.name;
        // There are two outcomes: wireless is the one kind tested for, and whatever else the list
        // holds becomes Ethernet.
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
