#pragma once
// What the module last learned about one network adapter: identity, connection state and
// addresses, Wi-Fi association and running statistics. The adapter information operations fill
// it, the tracker keeps it by BSD name, and the event forwarder copies it into host records.
//
//   auto adapter = std::make_shared<NetAdapter>("en0", clock);
//   if (has(adapter->putAdapterType(NetAdapterType::Ethernet), AdapterUpdateFlag::Changed)) ...
//   adapter->recvBps.update(bytesReceived);
//
// Shared by the tracker and the forwarder, both of which run on the tracker's queue; not safe for
// concurrent use (its counters are not). Properties nothing sets keep their initial values and are
// still copied into records.

#include <memory>
#include <set>
#include <string>

#include "MacOSNative/macOS/Common/RateCounter.h"
#include "MacOSNative/macOS/Common/ValueCounter.h"
#include "MacOSNative/macOS/NetworkEvents/NetEnumerations.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class NetAdapter {
public:
    // The clock stamps the counters' readings.
    explicit NetAdapter(std::string bsdName,
                        std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    const std::string& bsdName() const { return bsdName_; }

    // Unknown stores nothing and answers Unavailable.
    AdapterUpdateFlag putAdapterType(NetAdapterType type);

    bool connected = false;
    std::string manufacturer;
    std::string model;
    std::string driverName;
    std::string driverProvider;
    std::string driverVersion;
    bool driverProblem = false;
    std::string driverProblemDesc;
    std::string firmwareVersion;
    std::string firmwareRevision;
    std::string physAddr;
    NetAdapterType adapterType = NetAdapterType::Unknown;
    std::string adapterDesc;
    std::string connectionBreadcrumb;
    bool ipv4Enabled = false;
    bool ipv6Enabled = false;
    std::set<std::string> ipv4Ips;
    std::set<std::string> ipv4DnsServers;
    std::set<std::string> ipv4Gateways;
    std::string ipv4DhcpServer;
    bool ipv4DhcpEnabled = false;
    std::set<std::string> ipv6Ips;
    std::set<std::string> ipv6DnsServers;
    std::set<std::string> ipv6Gateways;
    std::set<NetDot11Mode> dot11AvailableModes;
    NetWifiGen dot11WifiGen = NetWifiGen::Unknown;
    NetDot11Mode dot11Mode = NetDot11Mode::Unknown;
    float dot11Frequency = 0;
    long dot11Bandwidth = 0;
    long dot11Channel = 0;
    std::string dot11Ssid;
    NetDot11SecurityStandard dot11SecurityStandard = NetDot11SecurityStandard::Unknown;
    NetDot11AuthAlgo dot11AuthType = NetDot11AuthAlgo::None;
    NetDot11EncryptAlgo dot11Encryption = NetDot11EncryptAlgo::None;
    bool dot11BssWpsEnabled = false;
    NetDot11WpsMode dot11BssWpsMode = NetDot11WpsMode::None;
    std::string dot11Bssid;
    std::string dot11BssIpv4Addr;
    std::set<NetDot11Mode> dot11BssAvailableModes;
    NetWifiGen dot11BssWifiGen = NetWifiGen::Unknown;

    ValueCounter dot11SignalQuality;
    ValueCounter dot11SignalRssi;
    ValueCounter rxRateBps;
    ValueCounter txRateBps;
    ValueCounter dot11RxRateBps;
    ValueCounter dot11TxRateBps;
    RateCounter recvBps;
    RateCounter sentBps;

private:
    const std::string bsdName_;
};

}  // namespace macosnative
