/*
 * Lists network interfaces by reading the small files in each interface's folder. allNames
 * collects every entry with its index and sorts them; interfaces passes each name to describe,
 * which rejects what is no adapter and fills in the rest, and find runs the same checks for a
 * single name. Nothing is cached, so an interface may disappear between the listing and its
 * description and is then left out.
 */
#include "platform/netconfig/NetworkInterfaceList.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::netconfig {
namespace {

constexpr int kEtherFraming = 1;  // ARPHRD_ETHER: wired and 802.11 interfaces alike

std::optional<std::string> readLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<int> readInteger(const std::filesystem::path& path) {
    const auto line = readLine(path);
    if (!line) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        // Base 0 accepts decimal and 0x-prefixed texts; text that is no number or is out of range
        // throws and ends as an empty result.
        const int value = std::stoi(*line, &used, 0);
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code failed;
    return std::filesystem::exists(path, failed);
}

// The kernel's entries are links into its device tree, so the resolved path tells the origin: a
// veth ends up below /devices/virtual/. A path that cannot be resolved counts as not virtual.
bool isVirtual(const std::filesystem::path& folder) {
    std::error_code failed;
    const auto target = std::filesystem::canonical(folder, failed);
    if (failed) {
        return false;
    }
    return target.string().find("/devices/virtual/") != std::string::npos;
}

}  // namespace

NetworkInterfaceList::NetworkInterfaceList(std::string root, bool includeVirtual)
    : root_(std::move(root)), includeVirtual_(includeVirtual) {}

std::vector<std::pair<std::string, int>> NetworkInterfaceList::allNames() const {
    std::error_code ignored;
    return allNames(ignored);
}

std::vector<std::pair<std::string, int>> NetworkInterfaceList::allNames(std::error_code& failed) const {
    std::vector<std::pair<std::string, int>> names;
    failed.clear();
    for (std::filesystem::directory_iterator it(root_, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        // An entry without a readable index gets 0 and so sorts before the real ones, which start
        // at 1.
        names.emplace_back(name, readInteger(it->path() / "ifindex").value_or(0));
    }
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        // The name breaks ties, which keeps the order stable when several entries have index 0.
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return names;
}

std::optional<NetworkInterface> NetworkInterfaceList::describe(const std::string& name, std::error_code* failed) const {
    const std::filesystem::path folder = std::filesystem::path(root_) / name;
    if (name.empty() || name.find('/') != std::string::npos || !pathExists(folder / "type")) {
        return std::nullopt;
    }
    // readInteger does not say why it failed, so errno is cleared first to keep an older error
    // from being reported for this file.
    errno = 0;
    const auto type = readInteger(folder / "type");
    if (!type && failed && errno != 0) {
        *failed = std::error_code(errno, std::generic_category());  // there, but not readable
    }
    // An empty `type` also differs from the constant, so an unreadable interface leaves here too.
    if (type != kEtherFraming) {
        return std::nullopt;
    }
    // These devices can report Ethernet framing as well, so only their own marker files tell them
    // apart.
    if (pathExists(folder / "bridge") || pathExists(folder / "bonding") || pathExists(folder / "tun_flags")) {
        return std::nullopt;
    }
    const bool wireless = pathExists(folder / "wireless") || pathExists(folder / "phy80211");
    // Wireless interfaces skip the virtual test, so a simulated radio is still listed.
    if (!includeVirtual_ && !wireless && isVirtual(folder)) {
        return std::nullopt;
    }
    NetworkInterface interface;
    interface.name = name;
    interface.kind = wireless ? NetworkInterface::Kind::wireless : NetworkInterface::Kind::ethernet;
    interface.index = readInteger(folder / "ifindex").value_or(0);
    if (auto address = readLine(folder / "address"); address && !address->empty()) {
        interface.hardwareAddress = *address;
    }
    const auto alias = readLine(folder / "ifalias");
    interface.displayName = alias && !alias->empty() ? *alias : (wireless ? "Wi-Fi" : "Ethernet");
    return interface;
}

std::vector<NetworkInterface> NetworkInterfaceList::interfaces() const {
    std::error_code ignored;
    return interfaces(ignored);
}

std::vector<NetworkInterface> NetworkInterfaceList::interfaces(std::error_code& failed) const {
    std::vector<NetworkInterface> listed;
    // allNames clears `failed` once at the start and describe only ever sets it, so an error from
    // one interface survives later ones that read well.
    for (const auto& [name, index] : allNames(failed)) {
        if (auto interface = describe(name, &failed)) {
            listed.push_back(std::move(*interface));
        }
    }
    return listed;
}

std::optional<NetworkInterface> NetworkInterfaceList::find(const std::string& name) const {
    return describe(name);
}

}  // namespace platform::netconfig
