/*
 * Builds network services from the interface list, one per interface, by adding an id made from
 * the name and the IPv6 state read from a per-interface file. service() goes through services(),
 * which calls serviceOf() for each listed interface, so a lookup reads the folders again. No
 * result is kept between calls.
 */
#include "platform/netconfig/NetworkPreferences.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace platform::netconfig {
namespace {

// The caller gives the start value, so two seeds turn one text into two different 64-bit halves.
// An empty text returns the seed itself.
std::uint64_t fnv1a(const std::string& text, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

NetworkPreferences::NetworkPreferences(NetworkInterfaceList interfaces, std::string ipv6ConfRoot)
    : interfaces_(std::move(interfaces)), ipv6ConfRoot_(std::move(ipv6ConfRoot)) {}

std::string NetworkPreferences::serviceIdFor(const std::string& bsdName) {
    const std::uint64_t high = fnv1a(bsdName, 0xcbf29ce484222325ULL);
    const std::uint64_t low = fnv1a(bsdName, 0x84222325cbf29ce4ULL);
    // 32 hex digits, 4 hyphens and the closing zero make 37. The first three groups take the 32,
    // 16 and 16 bits of high, the last two the 16 and 48 bits of low.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

NetworkService NetworkPreferences::serviceOf(const NetworkInterface& interface) const {
    NetworkService service;
    service.serviceId = serviceIdFor(interface.name);
    service.bsdName = interface.name;
    std::ifstream disabled(std::filesystem::path(ipv6ConfRoot_) / interface.name / "disable_ipv6");
    // Starts at 1, so a file that cannot be opened leaves IPv6 off. Text that is no number makes
    // the extraction store 0, which is why the stream state is tested as well as the value.
    int value = 1;
    service.ipv6Enabled = static_cast<bool>(disabled >> value) && value == 0;
    return service;
}

std::optional<std::vector<NetworkService>> NetworkPreferences::services() const {
    std::error_code failed;
    // The error_code overload reports a failure without throwing. Checking first keeps an
    // unreadable folder (no value) apart from a folder with no fitting interface (an empty list).
    if (!std::filesystem::is_directory(interfaces_.root(), failed)) {
        return std::nullopt;
    }
    std::vector<NetworkService> services;
    for (const auto& interface : interfaces_.interfaces()) {
        services.push_back(serviceOf(interface));
    }
    return services;
}

std::optional<NetworkService> NetworkPreferences::service(const std::string& serviceId) const {
    const auto all = services();
    // An unreadable folder and an unknown id both end as no value here; a caller that must tell
    // them apart has to call services().
    if (!all) {
        return std::nullopt;
    }
    for (const auto& service : *all) {
        if (service.serviceId == serviceId) {
            return service;
        }
    }
    return std::nullopt;
}

}  // namespace platform::netconfig
