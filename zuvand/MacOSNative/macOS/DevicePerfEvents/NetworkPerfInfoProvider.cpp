// Up and running, not loopback: the flags masked with 0x49 must be 0x41.
#include "MacOSNative/macOS/DevicePerfEvents/NetworkPerfInfoProvider.h"

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

namespace hoststats = platform::hoststats;

// Reduces the system's interface entries to one error-counter record per active interface. Only
// link-level entries that carry data are taken, as an interface is also listed once for each of
// its other addresses. A failed read and a list with nothing active both give an absent answer, so
// a present list has at least one record.
NetworkPerfInfoProvider::NetworkPerfInfoProvider(hoststats::InterfaceList interfaces)
    : interfaces_(std::move(interfaces)) {}

std::string NetworkPerfInfoProvider::macAddress(const hoststats::InterfaceAddress& entry) {
    const auto text = hoststats::linkAddressText(entry);
    return text && !text->empty() ? *text : "00:00:00:00:00:00";
}

std::optional<std::vector<NetworkPerfInfo>> NetworkPerfInfoProvider::tryGetNetwork() {
    const auto entries = interfaces_.read();
    if (!entries) {
        Logger::logError("Error: Could not fetch Network perf info. %s.", "getifaddrs() failed");
        return std::nullopt;
    }
    constexpr std::uint32_t mask =
        hoststats::kInterfaceUp | hoststats::kInterfaceLoopback | hoststats::kInterfaceRunning;
    constexpr std::uint32_t wanted = hoststats::kInterfaceUp | hoststats::kInterfaceRunning;
    std::vector<NetworkPerfInfo> list;
    for (const auto& entry : *entries) {
        // Flags 0x8863 masked with 0x49 give 0x41 and pass; a loopback's 0x8049 gives 0x49 and is
        // skipped.
        if (entry.family != hoststats::kLinkFamily || !entry.hasData || entry.name.empty() ||
            (entry.flags & mask) != wanted) {
            continue;
        }
        list.push_back({entry.name, macAddress(entry), entry.inErrors, entry.outErrors});
    }
    if (list.empty()) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch Network perf info.");
        return std::nullopt;
    }
    return list;
}

}  // namespace macosnative
