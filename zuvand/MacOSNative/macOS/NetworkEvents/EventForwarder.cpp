/*
 * Turns a NetAdapter into the flat C records that a host's callbacks take, one for the adapter's
 * device properties and one for network events. Each path is the same: zero a record on the stack,
 * fill it with newly made C strings, call the callback if one is set, then free the strings. A
 * record and its texts therefore last only as long as the callback, and a host copies what it
 * wants to keep. The two callback pointers are the forwarder's state, and stop() clears them.
 */
#include "MacOSNative/macOS/NetworkEvents/EventForwarder.h"

#include <cstdlib>
#include <cstring>

#include "MacOSNative/macOS/Common/CRecordStrings.h"

namespace macosnative {
namespace {

// Joins the members with commas in the set's own order, so {"a", "b"} gives "a,b". Commas inside a
// member are not escaped. The caller owns the returned string.
template <typename Set, typename Text>
char* setToString(const Set& members, Text textOf) {
    std::string joined;
    for (const auto& member : members) {
        if (!joined.empty()) {
            joined += ",";
        }
        joined += textOf(member);
    }
    return makeCString(joined);
}

char* joinTexts(const std::set<std::string>& members) {
    return setToString(members, [](const std::string& text) { return text; });
}

// The order follows the enum's values, not the alphabet, since the set holds modes and not texts.
char* joinModes(const std::set<NetDot11Mode>& members) {
    return setToString(members, [](NetDot11Mode mode) { return std::string(text(mode)); });
}

// A counter without a sample reads as 0, so the host cannot tell it from a true zero. Sampling
// needs a non-const counter, which is why the statistics helpers take a mutable adapter.
template <typename Number>
Number sampled(ValueCounter& counter) {
    const auto sample = counter.sample();
    return sample ? static_cast<Number>(sample->value) : Number{};
}

// Zero and negative rates become 0, because a negative value would not survive the cast to an
// unsigned type.
std::uint64_t sampledRate(RateCounter& counter) {
    const auto sample = counter.sample();
    return sample && sample->value > 0 ? static_cast<std::uint64_t>(sample->value) : 0;
}

// Each string made here is owned by the record and must also stand in the matching releaseEventPtr
// list; a new text field added in one place only would leak.
void assignDeviceProp(device_network_adapter_t& record, const NetAdapter& adapter) {
    record.nic_description = makeCString(adapter.adapterDesc);
    record.nic_manufacturer = makeCString(adapter.manufacturer);
    record.nic_model = makeCString(adapter.model);
    record.nic_type = makeCString(text(adapter.adapterType));
    record.driver_name = makeCString(adapter.driverName);
    record.driver_provider = makeCString(adapter.driverProvider);
    record.driver_version = makeCString(adapter.driverVersion);
    record.driver_problem = adapter.driverProblem ? 1 : 0;
    record.driver_problem_description = makeCString(adapter.driverProblemDesc);
    record.physical_address = makeCString(adapter.physAddr);
}

void assignNetCommonProp(net_event_common_t& common, const NetAdapter& adapter) {
    common.nic_description = makeCString(adapter.adapterDesc);
    common.l2_connection_breadcrumb = makeCString(adapter.connectionBreadcrumb);
    common.physical_address = makeCString(adapter.physAddr);
    common.nic_type = makeCString(text(adapter.adapterType));
}

// The IPv6 DHCP fields are fixed at off and null, whatever the adapter holds; the address, DNS and
// gateway sets become comma-joined texts.
void assignIpProp(net_event_ip_t& ip, const NetAdapter& adapter) {
    ip.ipv4_enabled = adapter.ipv4Enabled ? 1 : 0;
    ip.ipv4_dhcp_enabled = adapter.ipv4DhcpEnabled ? 1 : 0;
    ip.ipv6_enabled = adapter.ipv6Enabled ? 1 : 0;
    ip.ipv6_dhcp_enabled = 0;
    ip.ipv4_addresses = joinTexts(adapter.ipv4Ips);
    ip.ipv4_dns_servers = joinTexts(adapter.ipv4DnsServers);
    ip.ipv4_gateways = joinTexts(adapter.ipv4Gateways);
    ip.ipv4_dhcp_server = makeCString(adapter.ipv4DhcpServer);
    ip.ipv6_addresses = joinTexts(adapter.ipv6Ips);
    ip.ipv6_dns_servers = joinTexts(adapter.ipv6DnsServers);
    ip.ipv6_gateways = joinTexts(adapter.ipv6Gateways);
    ip.ipv6_dhcp_server = nullptr;
}

// Frequency and channel are plain numbers and so have no place in the release list; the other
// fields are owned strings.
void assignDot11BasicProp(net_event_dot11_basic_t& basic, const NetAdapter& adapter) {
    basic.dot11_mode = makeCString(text(adapter.dot11Mode));
    basic.dot11_available_modes = joinModes(adapter.dot11AvailableModes);
    basic.dot11_wifi_generation = makeCString(text(adapter.dot11WifiGen));
    basic.dot11_frequency = adapter.dot11Frequency;
    basic.dot11_channel = static_cast<std::int32_t>(adapter.dot11Channel);
    basic.dot11_ssid = makeCString(adapter.dot11Ssid);
    basic.dot11_bssid = makeCString(adapter.dot11Bssid);
    basic.dot11_bss_ipv4address = makeCString(adapter.dot11BssIpv4Addr);
    basic.dot11_bss_available_modes = joinModes(adapter.dot11BssAvailableModes);
    basic.dot11_bss_wifi_generation = makeCString(text(adapter.dot11BssWifiGen));
}

void assignDot11SecurityProp(net_event_dot11_security_t& security, const NetAdapter& adapter) {
    security.dot11_bss_wps_enabled = adapter.dot11BssWpsEnabled ? 1 : 0;
    // Stays null but is still in the release list, which is harmless as free ignores null.
    security.dot11_bss_wps_modes = nullptr;
    security.dot11_auth_type = makeCString(text(adapter.dot11AuthType));
    security.dot11_encryption = makeCString(text(adapter.dot11Encryption));
    security.dot11_security_standard = makeCString(text(adapter.dot11SecurityStandard));
}

void assignDot11StatsProp(net_event_dot11_stats_t& stats, NetAdapter& adapter) {
    stats.dot11_signal_quality = sampled<std::int32_t>(adapter.dot11SignalQuality);
    stats.dot11_rssi = sampled<std::int32_t>(adapter.dot11SignalRssi);
    stats.dot11_signal_noise = 0;
}

// The link speed comes from a different pair of counters for wired and wireless adapters. Other
// types keep the zeros of the cleared record, while the average rates are filled for every type.
void assignNetStatsProp(net_event_l2_stats_t& stats, NetAdapter& adapter) {
    if (adapter.adapterType == NetAdapterType::Ethernet) {
        stats.l2_tx_link_speed_bits_ps = sampled<std::uint64_t>(adapter.txRateBps);
        stats.l2_rx_link_speed_bits_ps = sampled<std::uint64_t>(adapter.rxRateBps);
    } else if (adapter.adapterType == NetAdapterType::Wireless) {
        stats.l2_tx_link_speed_bits_ps = sampled<std::uint64_t>(adapter.dot11TxRateBps);
        stats.l2_rx_link_speed_bits_ps = sampled<std::uint64_t>(adapter.dot11RxRateBps);
    }
    stats.l2_tx_avg_bps = sampledRate(adapter.sentBps);
    stats.l2_rx_avg_bps = sampledRate(adapter.recvBps);
}

// Relies on the record having been zeroed before it was filled, so that a field never assigned is
// null and free does nothing. The pointers are not reset, so call it once for each record.
void releaseEventPtr(device_network_adapter_t& record) {
    for (char* text :
         {record.nic_description, record.nic_manufacturer, record.nic_model, record.nic_type, record.driver_name,
          record.driver_provider, record.driver_version, record.driver_problem_description, record.physical_address}) {
        std::free(text);
    }
}

// One list serves all event types: the groups that an event leaves out are still null from the
// clearing in sendEvent. The short references only keep the list readable.
void releaseEventPtr(net_event_l2_t& event) {
    const auto& c = event.common_info;
    const auto& i = event.ip_info;
    const auto& b = event.dot11_basic_info;
    const auto& s = event.dot11_security_info;
    for (char* text : {c.nic_description,
                       c.l2_connection_breadcrumb,
                       c.physical_address,
                       c.nic_type,
                       i.ipv4_addresses,
                       i.ipv4_dns_servers,
                       i.ipv4_gateways,
                       i.ipv4_dhcp_server,
                       i.ipv6_addresses,
                       i.ipv6_dns_servers,
                       i.ipv6_gateways,
                       i.ipv6_dhcp_server,
                       b.dot11_mode,
                       b.dot11_available_modes,
                       b.dot11_wifi_generation,
                       b.dot11_ssid,
                       b.dot11_bssid,
                       b.dot11_bss_ipv4address,
                       b.dot11_bss_available_modes,
                       b.dot11_bss_wifi_generation,
                       s.dot11_bss_wps_modes,
                       s.dot11_auth_type,
                       s.dot11_encryption,
                       s.dot11_security_standard}) {
        std::free(text);
    }
}

}  // namespace

// Either callback may be null; its events are then built and freed without being delivered.
EventForwarder::EventForwarder(netAdapterCallback adapterEventHandler, netEventCallback networkEventHandler)
    : adapterEventHandler_(adapterEventHandler), networkEventHandler_(networkEventHandler) {}

void EventForwarder::createNetAdapterEventFor(NetAdapter& adapter) {
    device_network_adapter_t record;
    std::memset(&record, 0, sizeof record);
    assignDeviceProp(record, adapter);
    // The pointer is loaded once into a local, so a stop() between the test and the call cannot
    // turn it into null.
    if (const auto callback = adapterEventHandler_.load()) {
        callback(&record);
    }
    releaseEventPtr(record);
}

// The type decides which groups are filled. Connected carries IP data and, on wireless, the basic,
// security and signal groups; reconfig is the same without security. Statistics carry link speeds
// and rates, and they share the signal group and SSID with the remaining types. Groups left out
// stay zero.
void EventForwarder::sendEvent(net_event_l2_type_t type, NetAdapter& adapter) {
    net_event_l2_t event;
    std::memset(&event, 0, sizeof event);
    event.event_type = type;
    const bool wireless = adapter.adapterType == NetAdapterType::Wireless;
    assignNetCommonProp(event.common_info, adapter);
    switch (type) {
        case NET_EVENT_L2_CONNECTED:
        case NET_EVENT_L2_RECONFIG:
            assignIpProp(event.ip_info, adapter);
            if (wireless) {
                assignDot11BasicProp(event.dot11_basic_info, adapter);
                if (type == NET_EVENT_L2_CONNECTED) {
                    assignDot11SecurityProp(event.dot11_security_info, adapter);
                }
                assignDot11StatsProp(event.dot11_stats_info, adapter);
            }
            break;
        case NET_EVENT_L2_STATS:
            assignNetStatsProp(event.l2_stats_info, adapter);
            // Falls through on purpose, as a wireless statistics event also needs the signal
            // values and the SSID.
            [[fallthrough]];
        default:
            if (wireless) {
                assignDot11StatsProp(event.dot11_stats_info, adapter);
                // The basic group is not filled on this path, so the SSID is set alone to name the
                // network. The null test keeps an already assigned string from being overwritten
                // and leaked.
                if (event.dot11_basic_info.dot11_ssid == nullptr) {
                    event.dot11_basic_info.dot11_ssid = makeCString(adapter.dot11Ssid);
                }
            }
            break;
    }
    if (const auto callback = networkEventHandler_.load()) {
        callback(&event);
    }
    // Runs whether or not a callback was set, since the strings were made either way.
    releaseEventPtr(event);
}

void EventForwarder::createNetConnectedEventFor(NetAdapter& adapter) {
    sendEvent(NET_EVENT_L2_CONNECTED, adapter);
}

void EventForwarder::createNetDisconnectedEventFor(NetAdapter& adapter) {
    sendEvent(NET_EVENT_L2_DISCONNECTED, adapter);
}

void EventForwarder::createNetReconfigEventFor(NetAdapter& adapter) {
    sendEvent(NET_EVENT_L2_RECONFIG, adapter);
}

void EventForwarder::createNetStatsEventFor(NetAdapter& adapter) {
    sendEvent(NET_EVENT_L2_STATS, adapter);
}

// Later events find null and are not delivered. It does not wait: a callback whose pointer was
// already loaded still runs, so the host's handler has to stay valid until such calls end.
void EventForwarder::stop() {
    adapterEventHandler_ = nullptr;
    networkEventHandler_ = nullptr;
}

}  // namespace macosnative
