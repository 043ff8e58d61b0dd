#pragma once
// Link state, addresses and enabled protocols of an adapter, from the dynamic store's interface
// keys and the network service preferences.
//
//   NetIPUtils ip(platform::netconfig::DynamicStore::create("NetAdapterIPUtils"), preferences);
//   if (ip.isLinkActive("en0")) if (auto prop = ip.getIpProp("en0")) use(prop->ipv4Ips);
//
// A null store reads as an empty one (every link down, no address). Called on the tracker's
// queue; keeps no state but the store connection.
#include <memory>

#include "MacOSNative/macOS/NetworkEvents/INetIPUtils.h"
#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/NetworkPreferences.h"

namespace macosnative {

class NetIPUtils final : public INetIPUtils {
public:
    NetIPUtils(std::shared_ptr<platform::netconfig::DynamicStore> store,
               platform::netconfig::NetworkPreferences preferences);

    bool isLinkActive(const std::string& bsdName) override;
    std::optional<IpProp> getIpProp(const std::string& bsdName) override;

    std::set<std::string> getV4Ips(const std::string& bsdName) const;
    std::set<std::string> getV6Ips(const std::string& bsdName) const;
    // Absent for a text that is no address.
    static std::optional<bool> isLinkLocal(const std::string& address);
    static bool hasNonLinkLocalIp(const std::set<std::string>& addresses);

private:
    std::set<std::string> addresses(const std::string& bsdName, const char* entity, int family) const;

    const std::shared_ptr<platform::netconfig::DynamicStore> store_;
    const platform::netconfig::NetworkPreferences preferences_;
};

}  // namespace macosnative
