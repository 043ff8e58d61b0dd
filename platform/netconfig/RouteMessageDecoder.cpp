/*
 * Walks a datagram of netlink messages and turns link and address messages into RouteChange
 * values, in message order. decodeRouteMessages steps from header to header, and linkName does the
 * same one level down, over the attributes that follow a link's fixed part. Both check a claimed
 * length against the bytes left before using it, and a bad length ends the walk while keeping what
 * was found before it. Structures are copied out with memcpy, so the buffer needs no alignment.
 */
#include "platform/netconfig/RouteMessageDecoder.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::netconfig {
namespace {

std::string linkName(const std::uint8_t* attributes, std::size_t length) {
    std::size_t offset = 0;
    while (offset + sizeof(rtattr) <= length) {
        rtattr attribute;
        std::memcpy(&attribute, attributes + offset, sizeof attribute);
        // rta_len counts its own 4-byte header. A smaller value would make the payload size below
        // wrap around, and a value of 0 would keep the loop on the same spot.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset) {
            break;
        }
        if (attribute.rta_type == IFLA_IFNAME) {
            const char* text = reinterpret_cast<const char*>(attributes + offset + RTA_LENGTH(0));
            // The payload may or may not end in a zero byte, so strnlen stops at the first zero or
            // at the payload's end. For "dummy0" with its zero, rta_len is 11, size is 7 and the
            // name has 6 characters.
            const std::size_t size = attribute.rta_len - RTA_LENGTH(0);
            return std::string(text, strnlen(text, size));
        }
        // Attributes start on 4-byte boundaries: a length of 11 steps 12. The step may pass the
        // end when the last padding is absent; the loop condition then fails before length -
        // offset could wrap.
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return {};
}

}  // namespace

std::vector<RouteChange> decodeRouteMessages(const std::uint8_t* bytes, std::size_t length) {
    std::vector<RouteChange> changes;
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= length) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        // nlmsg_len includes the header, so the lower bound keeps bodyLength from wrapping.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) {
            break;
        }
        const std::uint8_t* body = bytes + offset + NLMSG_HDRLEN;
        const std::size_t bodyLength = header.nlmsg_len - NLMSG_HDRLEN;
        switch (header.nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                if (bodyLength >= sizeof(ifinfomsg)) {
                    ifinfomsg info;
                    std::memcpy(&info, body, sizeof info);
                    RouteChange change;
                    change.kind = RouteChange::Kind::link;
                    change.removed = header.nlmsg_type == RTM_DELLINK;
                    change.index = info.ifi_index;
                    change.running = (info.ifi_flags & IFF_RUNNING) != 0;
                    const std::size_t start = NLMSG_ALIGN(sizeof(ifinfomsg));
                    // A body that ends with the fixed part has no attributes, and the name stays
                    // empty.
                    if (bodyLength > start) {
                        change.name = linkName(body + start, bodyLength - start);
                    }
                    changes.push_back(std::move(change));
                }
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                if (bodyLength >= sizeof(ifaddrmsg)) {
                    ifaddrmsg info;
                    std::memcpy(&info, body, sizeof info);
                    // Address messages of other families are dropped without a change.
                    if (info.ifa_family == AF_INET || info.ifa_family == AF_INET6) {
                        RouteChange change;
                        change.kind = info.ifa_family == AF_INET ? RouteChange::Kind::ipv4Address
                                                                 : RouteChange::Kind::ipv6Address;
                        change.removed = header.nlmsg_type == RTM_DELADDR;
                        change.index = static_cast<int>(info.ifa_index);
                        changes.push_back(std::move(change));
                    }
                }
                break;
            default:
                break;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        // The last message may come without its padding; it has been decoded by now, and stopping
        // here keeps offset within length.
        if (step > length - offset) {
            break;
        }
        offset += step;
    }
    return changes;
}

}  // namespace platform::netconfig
