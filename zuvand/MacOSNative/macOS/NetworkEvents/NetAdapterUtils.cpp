/*
 * Fills a NetAdapter from the separate lookups and reports, as ORed flags per group, what each
 * refresh found. retrieveAdapters comes first: it rebuilds the interface table that getPhysAddr
 * and updateAdapterInfo read, and refreshes the registry and Wi-Fi data. updateAdapterInfo also
 * sets the adapter type, without which updateStatsInfo does nothing. Flags from several fields
 * share one result, so a group can hold Changed and Unchanged together and must be tested by bit,
 * not by equality.
 */
#include "MacOSNative/macOS/NetworkEvents/NetAdapterUtils.h"

#include <cstdio>
#include <random>

namespace macosnative {
namespace {

constexpr unsigned kUnavailable = static_cast<unsigned>(AdapterUpdateFlag::Unavailable);
constexpr unsigned kUnchanged = static_cast<unsigned>(AdapterUpdateFlag::Unchanged);
constexpr unsigned kChanged = static_cast<unsigned>(AdapterUpdateFlag::Changed);

// Compare, and store when different.
template <typename Value>
unsigned put(Value& stored, const Value& fresh) {
    if (stored == fresh) {
        return kUnchanged;
    }
    stored = fresh;
    return kChanged;
}

// Makes a random version 4 UUID in upper case, used to tell one connection of an adapter from the
// next.
std::string newBreadcrumb() {
    // One generator per thread, seeded on first use, needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Clears the top four bits of the third group and sets them to 4, the UUID version: 9ABC
    // becomes 4ABC.
    const std::uint64_t high = (generator() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    // Forces the top two bits to binary 10, the UUID variant, so the fourth group starts with 8,
    // 9, A or B: FFFF becomes BFFF.
    const std::uint64_t low = (generator() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

}  // namespace

NetAdapterUtils::NetAdapterUtils(std::shared_ptr<INetInterfaceUtils> interfaceUtils,
                                 std::shared_ptr<INetIPUtils> ipUtils, std::shared_ptr<INetEventWatcher> watcher,
                                 std::shared_ptr<INetDot11Utils> dot11Utils,
                                 std::shared_ptr<INetDeviceInfoUtils> deviceUtils,
                                 std::shared_ptr<INetStatsUtils> statsUtils)
    : interfaceUtils_(std::move(interfaceUtils)),
      ipUtils_(std::move(ipUtils)),
      netWatcher_(std::move(watcher)),
      dot11Utils_(std::move(dot11Utils)),
      deviceUtils_(std::move(deviceUtils)),
      statsUtils_(std::move(statsUtils)) {}

std::vector<std::string> NetAdapterUtils::retrieveAdapters() {
    // Dropping the old table first makes interfaces that have gone away unknown to the later
    // lookups.
    adapterDict_.clear();
    for (auto& interface : interfaceUtils_->getInterfaces()) {
        // Copied before the move below, which may leave the interface's own name empty.
        const std::string name = interface.bsdName;
        adapterDict_[name] = std::move(interface);
    }
    deviceUtils_->refreshIORegistryData();
    dot11Utils_->refreshWirelessNetworks();
    std::vector<std::string> names;
    for (const auto& [name, interface] : adapterDict_) {
        names.push_back(name);
    }
    return names;
}

// Absent both for a name missing from the last enumeration and for a listed interface without an
// address.
std::optional<std::string> NetAdapterUtils::getPhysAddr(const std::string& bsdName) {
    const auto found = adapterDict_.find(bsdName);
    if (found == adapterDict_.end()) {
        return std::nullopt;
    }
    return found->second.physAddr;
}

NetAdapterUpdateResults NetAdapterUtils::updateAdapterInfo(NetAdapter& adapter) {
    NetAdapterUpdateResults results;
    const auto found = adapterDict_.find(adapter.bsdName());
    // An adapter that is no longer listed keeps its stored values; only the flag tells the caller.
    if (found == adapterDict_.end()) {
        results.device = kUnavailable;
        return results;
    }
    const NetInterface& interface = found->second;
    if (interface.physAddr) {
        if (adapter.physAddr == *interface.physAddr) {
            results.device |= kUnchanged;
        } else {
            adapter.physAddr = *interface.physAddr;
            // An empty address replaces the stored one but counts as Unavailable, not Changed.
            results.device |= adapter.physAddr.empty() ? kUnavailable : kChanged;
        }
    }
    results.device = results.device | adapter.putAdapterType(interface.interfaceType);
    if (interface.description) {
        results.device |= put(adapter.adapterDesc, *interface.description);
    }
    if (const auto device = deviceUtils_->getDevicePropByIORegistry(adapter.bsdName())) {
        results.device |= put(adapter.model, device->model);
        results.device |= put(adapter.manufacturer, device->manufacturer);
    }
    return results;
}

// Returns 0 and adds nothing when there is no reading. Otherwise the answer is Changed even if the
// figures equal the last ones, since each reading is a new sample. The single link rate feeds both
// directions.
unsigned NetAdapterUtils::takeWifiReading(NetAdapter& adapter) {
    const auto reading = dot11Utils_->getStatsProp(adapter.bsdName());
    if (!reading) {
        return 0;
    }
    adapter.dot11SignalRssi.append(reading->rssi);
    adapter.dot11SignalQuality.append(reading->quality);
    adapter.dot11RxRateBps.append(reading->linkRate);
    adapter.dot11TxRateBps.append(reading->linkRate);
    return kChanged;
}

NetAdapterUpdateResults NetAdapterUtils::updateWifiInfo(NetAdapter& adapter) {
    NetAdapterUpdateResults results;
    if (const auto basic = dot11Utils_->getBasicProps(adapter.bsdName())) {
        results.properties |= put(adapter.dot11Mode, basic->mode);
        results.properties |= put(adapter.dot11Frequency, basic->frequency);
        results.properties |= put(adapter.dot11Ssid, basic->ssid);
        results.properties |= put(adapter.dot11AvailableModes, basic->availableModes);
        results.properties |= put(adapter.dot11Channel, basic->channel);
        results.properties |= put(adapter.dot11SecurityStandard, basic->securityStandard);
        // One differing field is enough: a new channel under the same SSID also empties the four
        // counters.
        if (has(results.properties, AdapterUpdateFlag::Changed)) {
            // Readings of the old association say nothing of the new one.
            adapter.dot11SignalRssi.removeAll();
            adapter.dot11SignalQuality.removeAll();
            adapter.dot11RxRateBps.removeAll();
            adapter.dot11TxRateBps.removeAll();
        }
    }
    // Must follow the clearing above, so that the first reading of a new association is kept.
    results.statistics = takeWifiReading(adapter);
    return results;
}

NetAdapterUpdateResults NetAdapterUtils::updateStatsInfo(NetAdapter& adapter) {
    NetAdapterUpdateResults results;
    // Results stay 0 until putAdapterType has stored a type.
    if (adapter.adapterType != NetAdapterType::Ethernet && adapter.adapterType != NetAdapterType::Wireless) {
        return results;
    }
    if (const auto stats = statsUtils_->getStatsProp(adapter.bsdName())) {
        // Byte counts go to the rate counters as the kernel's figures, while link rates are
        // appended as plain values.
        adapter.recvBps.update(stats->ibytes);
        adapter.sentBps.update(stats->obytes);
        // A wireless adapter gets its link rates from takeWifiReading instead, in its dot11
        // counters.
        if (adapter.adapterType == NetAdapterType::Ethernet) {
            adapter.rxRateBps.append(static_cast<double>(stats->rxLinkRate));
            adapter.txRateBps.append(static_cast<double>(stats->txLinkRate));
        }
        results.statistics = kChanged;
    }
    if (adapter.adapterType == NetAdapterType::Wireless) {
        // ORed so that a missing Wi-Fi reading does not erase the Changed set by the byte
        // counters.
        results.statistics |= takeWifiReading(adapter);
    }
    return results;
}

// Connected means an active link, readable address properties and at least one address that is not
// link-local. If one of these fails, the adapter is treated as disconnected.
NetAdapterUpdateResults NetAdapterUtils::updateConnectionInfo(NetAdapter& adapter) {
    NetAdapterUpdateResults results;
    std::optional<IpProp> ip;
    if (ipUtils_->isLinkActive(adapter.bsdName())) {
        ip = ipUtils_->getIpProp(adapter.bsdName());
    }
    if (ip && ip->hasNonLinkLocalAddress) {
        if (!adapter.connected) {
            // Made only on the step from disconnected to connected, so address changes during a
            // connection keep the same breadcrumb. Being new, it also marks properties as Changed.
            results.properties |= put(adapter.connectionBreadcrumb, newBreadcrumb());
            adapter.connected = true;
            results.connection = kChanged;
        } else {
            results.connection = kUnchanged;
        }
        results.properties |= put(adapter.ipv4Ips, ip->ipv4Ips);
        results.properties |= put(adapter.ipv6Ips, ip->ipv6Ips);
        results.properties |= put(adapter.ipv4Enabled, ip->ipv4Enabled);
        results.properties |= put(adapter.ipv6Enabled, ip->ipv6Enabled);
        return results;
    }
    // Has to be read before the reset below clears connected; afterwards a disconnect would look
    // like Unchanged.
    results.connection = adapter.connected ? kChanged : kUnchanged;
    resetAdapterConnection(adapter);
    return results;
}

// Leaves connectionBreadcrumb, the Wi-Fi fields and the counters alone, so the ended connection's
// breadcrumb stays readable until the next connect replaces it.
void NetAdapterUtils::resetAdapterConnection(NetAdapter& adapter) {
    adapter.connected = false;
    adapter.ipv4Enabled = false;
    adapter.ipv6Enabled = false;
    adapter.ipv4DhcpEnabled = false;
    adapter.ipv4Ips.clear();
    adapter.ipv6Ips.clear();
    adapter.ipv4DnsServers.clear();
    adapter.ipv6DnsServers.clear();
    adapter.ipv4Gateways.clear();
    adapter.ipv6Gateways.clear();
    adapter.ipv4DhcpServer.clear();
}

// The handler is moved on to the watcher; no copy stays here and notifications are not filtered on
// the way.
void NetAdapterUtils::startListeningNetworkEvent(INetEventWatcher::Handler handler) {
    netWatcher_->startWatch(std::move(handler));
}

void NetAdapterUtils::stopListeningNetworkEvent() {
    netWatcher_->stopWatch();
}

}  // namespace macosnative
