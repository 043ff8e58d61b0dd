#pragma once
// What the adapter information needs of the Wi-Fi lookups (NetDot11Utils.h is the module's).
// Called on the tracker's queue only.
#include <optional>
#include <set>
#include <string>

#include "MacOSNative/macOS/NetworkEvents/NetEnumerations.h"

namespace macosnative {

struct Dot11BasicProps {
    float frequency = 0;  // GHz: 2.4, 5.0, or 0 when unknown
    NetDot11Mode mode = NetDot11Mode::Unknown;
    NetDot11SecurityStandard securityStandard = NetDot11SecurityStandard::Unknown;
    std::string ssid;
    std::set<NetDot11Mode> availableModes;
    long channel = 0;
};

struct Dot11StatsProps {
    int rssi = 0;         // dBm
    int quality = 0;      // at most 100
    double linkRate = 0;  // bits per second
};

class INetDot11Utils {
public:
    virtual ~INetDot11Utils() = default;
    virtual void refreshWirelessNetworks() = 0;
    virtual std::optional<Dot11BasicProps> getBasicProps(const std::string& bsdName) = 0;
    virtual std::optional<Dot11StatsProps> getStatsProp(const std::string& bsdName) = 0;
};

}  // namespace macosnative
