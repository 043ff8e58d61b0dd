/*
 * Answers questions about one adapter by reading the store key built from its BSD name, and the
 * service preferences for which protocols are on. getIpProp ties the parts together: it finds the
 * enabled protocols among the services, reads addresses for just those, then checks whether one of
 * them is more than link-local. Missing keys, missing entries and values of another type read as
 * inactive or as no address. An absent result from getIpProp means the services themselves could
 * not be read.
 */
#include "MacOSNative/macOS/NetworkEvents/NetIPUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace macosnative {
namespace {

const std::string kInterfacePrefix = "State:/Network/Interface/";

}  // namespace

NetIPUtils::NetIPUtils(std::shared_ptr<platform::netconfig::DynamicStore> store,
                       platform::netconfig::NetworkPreferences preferences)
    : store_(std::move(store)), preferences_(std::move(preferences)) {}

bool NetIPUtils::isLinkActive(const std::string& bsdName) {
    if (!store_) {
        return false;
    }
    // For "en0" the key read is State:/Network/Interface/en0/Link. Active is accepted as a boolean
    // or as a number, where nonzero means up; another type counts as down.
    const auto value = store_->copyValue(kInterfacePrefix + bsdName + "/Link");
    const auto* dictionary = value ? value->dictionary() : nullptr;
    const auto* active = dictionary ? dictionary->find("Active") : nullptr;
    if (active == nullptr) {
        return false;
    }
    if (const bool* flag = active->boolean()) {
        return *flag;
    }
    if (const auto* number = active->number()) {
        return number->asInt64() != 0;
    }
    return false;
}

// Reads the Addresses list under the entity's key and keeps the entries inet_pton accepts for the
// family, so callers get well-formed addresses. The set drops duplicates and makes the store's
// order irrelevant when two results are compared.
std::set<std::string> NetIPUtils::addresses(const std::string& bsdName, const char* entity, int family) const {
    std::set<std::string> found;
    if (!store_) {
        return found;
    }
    const auto value = store_->copyValue(kInterfacePrefix + bsdName + "/" + entity);
    const auto* dictionary = value ? value->dictionary() : nullptr;
    const auto* list = dictionary ? dictionary->find("Addresses") : nullptr;
    const auto* items = list ? list->array() : nullptr;
    if (items == nullptr) {
        return found;
    }
    for (const auto& item : *items) {
        const std::string* text = item.text();
        // Sized for IPv6, the larger of the two families, so one buffer serves both.
        unsigned char parsed[sizeof(in6_addr)];
        if (text != nullptr && ::inet_pton(family, text->c_str(), parsed) == 1) {
            found.insert(*text);
        }
    }
    return found;
}

std::set<std::string> NetIPUtils::getV4Ips(const std::string& bsdName) const {
    return addresses(bsdName, "IPv4", AF_INET);
}

std::set<std::string> NetIPUtils::getV6Ips(const std::string& bsdName) const {
    return addresses(bsdName, "IPv6", AF_INET6);
}

std::optional<bool> NetIPUtils::isLinkLocal(const std::string& address) {
    if (address.find(':') != std::string::npos) {
        in6_addr parsed;
        if (::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
            return std::nullopt;
        }
        // fe80::/10 fixes ten bits: the first byte and the top two of the second. febf:: passes
        // (0xbf & 0xc0 is 0x80), fec0:: does not (0xc0).
        return parsed.s6_addr[0] == 0xfe && (parsed.s6_addr[1] & 0xc0) == 0x80;
    }
    in_addr parsed;
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return std::nullopt;
    }
    // s_addr is in network byte order, so the bytes stand as written, 169 first, on every host.
    const auto bytes = reinterpret_cast<const unsigned char*>(&parsed.s_addr);
    return bytes[0] == 169 && bytes[1] == 254;
}

bool NetIPUtils::hasNonLinkLocalIp(const std::set<std::string>& addresses) {
    for (const auto& address : addresses) {
        const auto linkLocal = isLinkLocal(address);
        if (!linkLocal || !*linkLocal) {
            return true;
        }
    }
    return false;
}

std::optional<IpProp> NetIPUtils::getIpProp(const std::string& bsdName) {
    const auto services = preferences_.services();
    if (!services) {
        return std::nullopt;
    }
    IpProp prop;
    // Several services can sit on one adapter, so their flags are combined: one with only IPv4
    // enabled and one with only IPv6 give both. The loop may stop once both are set, as nothing
    // can clear them.
    for (const auto& service : *services) {
        if (service.bsdName != bsdName) {
            continue;
        }
        prop.ipv4Enabled = prop.ipv4Enabled || service.ipv4Enabled;
        prop.ipv6Enabled = prop.ipv6Enabled || service.ipv6Enabled;
        if (prop.ipv4Enabled && prop.ipv6Enabled) {
            break;
        }
    }
    if (prop.ipv4Enabled) {
        prop.ipv4Ips = getV4Ips(bsdName);
    }
    if (prop.ipv6Enabled) {
        prop.ipv6Ips = getV6Ips(bsdName);
    }
    prop.hasNonLinkLocalAddress = hasNonLinkLocalIp(prop.ipv4Ips) || hasNonLinkLocalIp(prop.ipv6Ips);
    return prop;
}

}  // namespace macosnative
