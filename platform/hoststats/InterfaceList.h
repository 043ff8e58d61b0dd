#pragma once
// The link-level entries of the platform's interface address list: one per network interface,
// with its name, flags, hardware address and the error counters of its link statistics, read on
// Linux from a root folder's "sys/class/net".
//
//   InterfaceList interfaces;                 // or InterfaceList(fixtureRoot) in a test
//   if (auto list = interfaces.read()) for (const auto& entry : *list) use(entry.name, entry.inErrors);
//
// Flags carry the platform's values: up (0x1) and loopback (0x8) as the interface has them,
// running (0x40) when its operational state is up (or unknown with a carrier). Every entry's
// family is the platform's link-level family, 18. Entries come in interface-index order.
// Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::hoststats {

constexpr int kLinkFamily = 18;
constexpr std::uint32_t kInterfaceUp = 0x1;
constexpr std::uint32_t kInterfaceLoopback = 0x8;
constexpr std::uint32_t kInterfaceRunning = 0x40;

struct InterfaceAddress {
    std::string name;
    std::uint32_t flags = 0;
    int family = kLinkFamily;
    std::vector<std::uint8_t> address;  // the hardware address; empty when the interface has none
    bool hasData = false;               // whether its link statistics could be read
    std::uint32_t inErrors = 0;         // the low 32 bits, as the platform's counters keep them
    std::uint32_t outErrors = 0;
};

class InterfaceList {
public:
    explicit InterfaceList(std::string root = "/");

    // Absent when the interface folder cannot be read.
    std::optional<std::vector<InterfaceAddress>> read() const;

private:
    std::string m_netFolder;
};

// The platform's numeric rendering of a link-level address (lower-case hexadecimal bytes joined
// by colons); absent when there is no address to render.
std::optional<std::string> linkAddressText(const InterfaceAddress& entry);

}  // namespace platform::hoststats
