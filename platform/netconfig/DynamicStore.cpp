/*
 * Answers network state by key and turns routing netlink messages into lists of changed keys. A
 * live store reads the interface folder and the system's address list at each copyValue, while a
 * recorded one looks in a map guarded by a mutex. For notifications, setNotificationKeys must
 * succeed first, since it opens the socket and notes the state of the links; makeRunLoopSource
 * then ties the socket to drain. There each datagram is decoded, keysFor compares it with the
 * noted links and updates them, and matches filters the keys before the callback sees them.
 */
#include "platform/netconfig/DynamicStore.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/netconfig/NetworkPreferences.h"

namespace platform::netconfig {
namespace {

constexpr const char* kInterfacePrefix = "State:/Network/Interface/";
constexpr const char* kServicePrefix = "Setup:/Network/Service/";
// Upper bound on the remembered match results; at the bound the cache is emptied and fills again.
constexpr std::size_t kMatchedKeys = 1024;

std::string interfaceKey(const std::string& name, const char* entity) {
    return std::string(kInterfacePrefix) + name + "/" + entity;
}

// Reads the first word of a kernel file as a number. Base 0 lets the prefix choose the notation,
// so "0x1003" gives 4099 and "1" gives 1. A missing file, a failed read and a text that is no
// number all give an empty result.
std::optional<unsigned> readFlags(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) {
        return std::nullopt;
    }
    try {
        return static_cast<unsigned>(std::stoul(text, nullptr, 0));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Collects the interface's addresses of one family as texts. A failed query and an interface
// without such an address look the same to the caller: no value, rather than an empty list.
std::optional<plist::PropertyValue> addressesOf(const std::string& name, int family) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    plist::PropertyArray addresses;
    // The list has one entry per address, so a name can occur several times, and an entry without
    // an address has a null ifa_addr that must be tested before its family is read.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family || name != entry->ifa_name) {
            continue;
        }
        // The IPv6 length is the larger of the two, so the buffer fits either family.
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        if (::inet_ntop(family, address, text, sizeof text) != nullptr) {
            addresses.emplace_back(std::string(text));
        }
    }
    ::freeifaddrs(list);
    if (addresses.empty()) {
        return std::nullopt;
    }
    plist::PropertyDictionary value;
    value.set("Addresses", plist::PropertyValue(std::move(addresses)));
    return plist::PropertyValue(std::move(value));
}

// The kernel's running flag: up, with a carrier (the interface folder's flags leave it out).
bool linkRunning(const std::filesystem::path& folder) {
    const auto flags = readFlags(folder / "flags");
    const auto carrier = readFlags(folder / "carrier");
    // The kernel refuses to read "carrier" while the interface is down, so an unreadable file
    // counts as not running instead of as an error.
    return flags && (*flags & IFF_UP) != 0 && carrier && *carrier != 0;
}

}  // namespace

std::shared_ptr<DynamicStore> DynamicStore::create(std::string name, std::string root) {
    return std::make_shared<DynamicStore>(std::move(name), std::move(root), true,
                                          std::map<std::string, plist::PropertyValue>{});
}

std::shared_ptr<DynamicStore> DynamicStore::recorded(std::map<std::string, plist::PropertyValue> values) {
    return std::make_shared<DynamicStore>("recorded", std::string(), false, std::move(values));
}

DynamicStore::DynamicStore(std::string name, std::string root, bool live,
                           std::map<std::string, plist::PropertyValue> values)
    : name_(std::move(name)), root_(std::move(root)), live_(live), values_(std::move(values)) {}

DynamicStore::~DynamicStore() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// A live store splits the key after the prefix: "eth0/Link" has its slash at 4, giving name "eth0"
// and entity "Link". Only the interface keys have values here; the service keys that keysFor
// reports read as absent. The address entities ask the running system, so a different root_
// changes the Link values but not the addresses.
std::optional<plist::PropertyValue> DynamicStore::copyValue(const std::string& key) const {
    if (!live_) {
        std::lock_guard lock(valuesMutex_);
        const auto found = values_.find(key);
        return found == values_.end() ? std::nullopt : std::optional<plist::PropertyValue>(found->second);
    }
    const std::string prefix = kInterfacePrefix;
    if (key.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::string rest = key.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) {
        return std::nullopt;
    }
    const std::string name = rest.substr(0, slash);
    const std::string entity = rest.substr(slash + 1);
    // The name becomes a path component below root_. It cannot hold a slash, being cut at the
    // first one, but these two would still lead to a folder that is no interface.
    if (name == "." || name == "..") {
        return std::nullopt;
    }
    if (entity == "Link") {
        const std::filesystem::path folder = std::filesystem::path(root_) / name;
        // A readable flags file decides whether the interface exists. Without it the key has no
        // value, while an interface that is merely down gives Active = false.
        if (!readFlags(folder / "flags")) {
            return std::nullopt;
        }
        plist::PropertyDictionary value;
        value.set("Active", plist::PropertyValue(linkRunning(folder)));
        return plist::PropertyValue(std::move(value));
    }
    if (entity == "IPv4") {
        return addressesOf(name, AF_INET);
    }
    if (entity == "IPv6") {
        return addressesOf(name, AF_INET6);
    }
    return std::nullopt;
}

void DynamicStore::setValue(const std::string& key, plist::PropertyValue value) {
    if (!live_) {
        std::lock_guard lock(valuesMutex_);
        values_[key] = std::move(value);
    }
}

void DynamicStore::removeValue(const std::string& key) {
    if (!live_) {
        std::lock_guard lock(valuesMutex_);
        values_.erase(key);
    }
}

// Compiles all patterns before touching any member, so an invalid one leaves the earlier keys,
// patterns and socket in force. A later successful call keeps the open socket and the link states
// and replaces only the filter.
bool DynamicStore::setNotificationKeys(std::vector<std::string> keys, const std::vector<std::string>& patterns) {
    std::vector<regex::Regex> compiled;
    for (const auto& pattern : patterns) {
        auto regex = regex::Regex::compile(pattern);
        if (!regex) {
            return false;
        }
        compiled.push_back(std::move(*regex));
    }
    if (!live_) {
        return false;
    }
    if (socket_ < 0) {
        // Non-blocking, because drain reads until nothing is left and must then return to the
        // loop.
        const int descriptor = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (descriptor < 0) {
            return false;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(descriptor);
            return false;
        }
        socket_ = descriptor;
        links_.clear();
        // The snapshot is taken after the bind: a change during the listing is already queued on
        // the socket and is compared with the snapshot later. In the reverse order a change
        // between the two steps would be lost.
        for (const auto& [name, index] : NetworkInterfaceList(root_, true).allNames()) {
            links_[index] = {name, linkRunning(std::filesystem::path(root_) / name)};
        }
    }
    keys_ = std::move(keys);
    patterns_ = std::move(compiled);
    // The remembered results belong to the old keys and patterns.
    matched_.clear();
    return true;
}

std::shared_ptr<RunLoopSource> DynamicStore::makeRunLoopSource(Callback callback) {
    if (socket_ < 0) {
        return nullptr;
    }
    // The source holds a plain pointer to the store and does not keep it alive. Sources made from
    // one store share its socket, so a datagram drained by one is not seen by another.
    return std::make_shared<RunLoopSource>(socket_, [this, callback = std::move(callback)] { drain(callback); });
}

// Looks up the remembered result first, then tries the exact keys and last the patterns, which
// cost the most. Misses are remembered as well as hits.
bool DynamicStore::matches(const std::string& key) const {
    if (const auto known = matched_.find(key); known != matched_.end()) {
        return known->second;
    }
    const bool found = std::find(keys_.begin(), keys_.end(), key) != keys_.end() ||
                       std::any_of(patterns_.begin(), patterns_.end(),
                                   [&](const regex::Regex& pattern) { return pattern.firstMatch(key).has_value(); });
    if (matched_.size() >= kMatchedKeys) {
        matched_.clear();
    }
    matched_.emplace(key, found);
    return found;
}

// Prefers the noted name, since the kernel can no longer resolve the index of an interface that
// has gone. An empty result means that neither knows it.
std::string DynamicStore::nameOf(int index) const {
    const auto found = links_.find(index);
    if (found != links_.end()) {
        return found->second.first;
    }
    char name[IF_NAMESIZE] = {};
    return index > 0 && ::if_indextoname(static_cast<unsigned>(index), name) != nullptr ? std::string(name)
                                                                                        : std::string();
}

// Compares each change with links_ and updates it on the way, so the order of changes matters and
// repeating a call can give fewer keys. A new link "eth1" gives its Link key and two service keys;
// the same message again gives none. Within one call a key is listed once, at its first place.
std::vector<std::string> DynamicStore::keysFor(const std::vector<RouteChange>& changes) {
    std::vector<std::string> keys;
    const auto add = [&keys](std::string key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    };
    const auto addService = [&add](const std::string& name) {
        const std::string id = NetworkPreferences::serviceIdFor(name);
        add(std::string(kServicePrefix) + id + "/IPv4");
        add(std::string(kServicePrefix) + id + "/IPv6");
    };
    for (const auto& change : changes) {
        // Address changes have no noted state to compare with, so each one gives its key as long
        // as the index still has a name.
        if (change.kind != RouteChange::Kind::link) {
            const std::string name = nameOf(change.index);
            if (!name.empty()) {
                add(interfaceKey(name, change.kind == RouteChange::Kind::ipv4Address ? "IPv4" : "IPv6"));
            }
            continue;
        }
        const auto known = links_.find(change.index);
        const std::string name = !change.name.empty() ? change.name : nameOf(change.index);
        if (name.empty()) {
            continue;
        }
        if (change.removed) {
            // The removal of a link that was not noted gives no keys, as its arrival was not
            // reported either.
            if (known != links_.end()) {
                add(interfaceKey(name, "Link"));
                addService(name);
                links_.erase(known);
            }
            continue;
        }
        // The link is noted together with its running flag, so a following message with the same
        // state stays silent.
        if (known == links_.end()) {
            links_[change.index] = {name, change.running};
            add(interfaceKey(name, "Link"));
            addService(name);
        } else if (known->second.first != name) {
            // A rename is the old interface going and a new one coming.
            add(interfaceKey(known->second.first, "Link"));
            addService(known->second.first);
            known->second = {name, change.running};
            add(interfaceKey(name, "Link"));
            addService(name);
        } else if (known->second.second != change.running) {
            // Only the Link key changes here, because the interface and its service both remain. A
            // link message that alters neither name nor running flag falls through without a key.
            known->second.second = change.running;
            add(interfaceKey(name, "Link"));
        }
    }
    return keys;
}

void DynamicStore::drain(const Callback& callback) {
    std::array<std::uint8_t, 16384> buffer;
    // Each datagram's keys go out before the next read, so a change is not held up by the
    // read that finds nothing more.
    const auto deliver = [&](std::vector<std::string> keys) {
        // Filtering comes after keysFor, so links_ stays current even for interfaces nobody asked
        // about.
        keys.erase(std::remove_if(keys.begin(), keys.end(), [this](const std::string& key) { return !matches(key); }),
                   keys.end());
        if (!keys.empty() && callback) {
            callback(keys);
        }
    };
    for (;;) {
        const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            deliver(keysFor(decodeRouteMessages(buffer.data(), static_cast<std::size_t>(got))));
            continue;
        }
        // A signal interrupted the read; the datagram is still waiting.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == ENOBUFS) {
            // The kernel dropped changes: every interface may have changed.
            std::vector<std::string> keys;
            for (const auto& [index, link] : links_) {
                for (const char* entity : {"Link", "IPv4", "IPv6"}) {
                    keys.push_back(interfaceKey(link.first, entity));
                }
            }
            deliver(std::move(keys));
            continue;
        }
        // Usually nothing is left to read. Any other error also ends only this pass and leaves the
        // socket open.
        break;
    }
}

}  // namespace platform::netconfig
