#pragma once
// What the adapter information needs of the address lookups: link state, addresses and enabled
// protocols (NetIPUtils.h is the module's). Called on the tracker's queue only.
#include <optional>
#include <set>
#include <string>

namespace macosnative {

struct IpProp {
    bool ipv4Enabled = false;
    std::set<std::string> ipv4Ips;  // empty unless ipv4Enabled
    bool ipv6Enabled = false;
    std::set<std::string> ipv6Ips;  // empty unless ipv6Enabled
    bool hasNonLinkLocalAddress = false;
};

class INetIPUtils {
public:
    virtual ~INetIPUtils() = default;
    virtual bool isLinkActive(const std::string& bsdName) = 0;
    // Absent when the network preferences cannot be read.
    virtual std::optional<IpProp> getIpProp(const std::string& bsdName) = 0;
};

}  // namespace macosnative
