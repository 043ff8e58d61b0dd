#pragma once
// Reads the kernel's routing messages (a datagram of a NETLINK_ROUTE socket) into the interface
// changes the dynamic store publishes: a link that appeared, changed or went away (with its name
// when the message carries it and its running flag), and an IPv4 or IPv6 address added or
// removed on an interface index. Other messages and malformed parts are skipped.
//
//   std::vector<RouteChange> changes = decodeRouteMessages(bytes, length);
//
// Pure function over outside bytes: every length is checked before it is read. Any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::netconfig {

struct RouteChange {
    enum class Kind { link, ipv4Address, ipv6Address };

    Kind kind = Kind::link;
    bool removed = false;
    int index = 0;
    std::string name;  // links only; empty when the message has none
    bool running = false;
};

std::vector<RouteChange> decodeRouteMessages(const std::uint8_t* bytes, std::size_t length);

}  // namespace platform::netconfig
