#pragma once
// The network service configuration the adapter source reads: one service per listed Ethernet
// or Wi-Fi interface, with IPv4 enabled and IPv6 enabled unless the kernel disables it for that
// interface (/proc/sys/net/ipv6/conf/<name>/disable_ipv6, or no IPv6 at all).
//
//   NetworkPreferences preferences(NetworkInterfaceList{});
//   if (auto services = preferences.services()) for (const auto& service : *services) ...
//   auto service = preferences.service(NetworkPreferences::serviceIdFor("eth0"));
//
// A service id is a fixed upper-case UUID-shaped text made from the interface name, so the same
// interface keeps its service id between runs. Reads the folders at every call; any thread.
#include <optional>
#include <string>
#include <vector>

#include "platform/netconfig/NetworkInterfaceList.h"

namespace platform::netconfig {

struct NetworkService {
    std::string serviceId;
    std::string bsdName;
    bool ipv4Enabled = true;
    bool ipv6Enabled = false;
};

class NetworkPreferences {
public:
    static constexpr const char* kDefaultIpv6ConfRoot = "/proc/sys/net/ipv6/conf";

    explicit NetworkPreferences(NetworkInterfaceList interfaces, std::string ipv6ConfRoot = kDefaultIpv6ConfRoot);

    // Absent when the interface folder cannot be read.
    std::optional<std::vector<NetworkService>> services() const;
    std::optional<NetworkService> service(const std::string& serviceId) const;

    static std::string serviceIdFor(const std::string& bsdName);

private:
    NetworkService serviceOf(const NetworkInterface& interface) const;

    NetworkInterfaceList interfaces_;
    std::string ipv6ConfRoot_;
};

}  // namespace platform::netconfig
