// Routing messages into interface changes, and the changes into the store's keys.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/NetworkPreferences.h"
#include "platform/netconfig/RouteMessageDecoder.h"
#include "testing/TempFolder.h"

namespace platform::netconfig {
namespace {

// Builds a datagram as the kernel lays it out, message after message with padding between them.
// link() and address() prepare a body and append() puts the header in front, so the test can hand
// bytes() to the decoder.
class Messages {
public:
    void link(std::uint16_t type, int index, unsigned flags, const std::string& name) {
        ifinfomsg info{};
        info.ifi_index = index;
        info.ifi_flags = flags;
        // The attributes start after the padded fixed part, which is where the decoder looks for
        // them. An empty name leaves the attribute out altogether.
        std::vector<std::uint8_t> body(NLMSG_ALIGN(sizeof info));
        std::memcpy(body.data(), &info, sizeof info);
        if (!name.empty()) {
            rtattr attribute{};
            attribute.rta_type = IFLA_IFNAME;
            // The length counts the header and the closing zero but no padding: "dummy0" gives 4 +
            // 7 = 11, while RTA_SPACE below reserves 12.
            attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(name.size() + 1));
            const std::size_t at = body.size();
            body.resize(at + RTA_SPACE(name.size() + 1));
            std::memcpy(body.data() + at, &attribute, sizeof attribute);
            std::memcpy(body.data() + at + RTA_LENGTH(0), name.c_str(), name.size() + 1);
        }
        append(type, body);
    }
    void address(std::uint16_t type, int family, int index) {
        ifaddrmsg info{};
        info.ifa_family = static_cast<unsigned char>(family);
        info.ifa_index = static_cast<unsigned>(index);
        std::vector<std::uint8_t> body(sizeof info);
        std::memcpy(body.data(), &info, sizeof info);
        append(type, body);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    // nlmsg_len leaves out the padding, while the buffer grows by the padded size, so the next
    // message starts aligned. An address body of 8 bytes gives a length of 24.
    void append(std::uint16_t type, const std::vector<std::uint8_t>& body) {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
        header.nlmsg_type = type;
        const std::size_t at = bytes_.size();
        bytes_.resize(at + NLMSG_SPACE(body.size()));
        std::memcpy(bytes_.data() + at, &header, sizeof header);
        std::memcpy(bytes_.data() + at + NLMSG_HDRLEN, body.data(), body.size());
    }
    std::vector<std::uint8_t> bytes_;
};

// Five messages must give four changes: the AF_PACKET address is dropped without disturbing the
// order of the others. The last link has no name attribute, so its index is what identifies it.
TEST(RouteMessageDecoderTest, LinksAndAddressesInOrder) {
    Messages messages;
    messages.link(RTM_NEWLINK, 3, IFF_UP | IFF_RUNNING, "dummy0");
    messages.address(RTM_NEWADDR, AF_INET, 3);
    messages.address(RTM_DELADDR, AF_INET6, 3);
    messages.address(RTM_NEWADDR, AF_PACKET, 3);
    messages.link(RTM_DELLINK, 3, 0, "");
    const auto changes = decodeRouteMessages(messages.bytes().data(), messages.bytes().size());
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].kind, RouteChange::Kind::link);
    EXPECT_EQ(changes[0].name, "dummy0");
    EXPECT_TRUE(changes[0].running);
    EXPECT_FALSE(changes[0].removed);
    EXPECT_EQ(changes[1].kind, RouteChange::Kind::ipv4Address);
    EXPECT_EQ(changes[2].kind, RouteChange::Kind::ipv6Address);
    EXPECT_TRUE(changes[2].removed);
    EXPECT_EQ(changes[3].kind, RouteChange::Kind::link);
    EXPECT_TRUE(changes[3].removed);
    EXPECT_EQ(changes[3].index, 3);
}

// The message is 44 bytes long: 16 of header, 16 of link data and 12 of name attribute. Each cut
// from 0 to 43 leaves less than the header claims, or less than a header, so nothing may be
// decoded.
TEST(RouteMessageDecoderTest, TruncatedOrLyingLengthsStopTheDecoding) {
    Messages messages;
    messages.link(RTM_NEWLINK, 3, IFF_RUNNING, "dummy0");
    std::vector<std::uint8_t> bytes = messages.bytes();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_TRUE(decodeRouteMessages(bytes.data(), cut).empty()) << cut;
    }
    nlmsghdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // The opposite case: the buffer is whole, but the header claims 4096 of its 44 bytes.
    header.nlmsg_len = 4096;
    std::memcpy(bytes.data(), &header, sizeof header);
    EXPECT_TRUE(decodeRouteMessages(bytes.data(), bytes.size()).empty());
}

// The calls to keysFor build on each other, so their order matters: the store has to remember what
// it learned about index 7. The test puts no interface in the folder, so the name can come from
// the changes alone.
TEST(RouteMessageDecoderTest, ChangesBecomeTheStoreKeys) {
    zv::testing::TempFolder folder;
    auto store = DynamicStore::create("keys", (folder / "net").string());
    const std::string service = "Setup:/Network/Service/" + NetworkPreferences::serviceIdFor("dummy0");
    RouteChange appeared{RouteChange::Kind::link, false, 7, "dummy0", false};
    RouteChange sameAgain = appeared;
    RouteChange up = appeared;
    up.running = true;
    RouteChange address{RouteChange::Kind::ipv6Address, false, 7, "", false};
    RouteChange gone{RouteChange::Kind::link, true, 7, "", false};

    // A new link touches its own key and both service keys; the identical change after it in the
    // batch adds none.
    EXPECT_EQ(store->keysFor({appeared, sameAgain}),
              (std::vector<std::string>{"State:/Network/Interface/dummy0/Link", service + "/IPv4", service + "/IPv6"}));
    EXPECT_TRUE(store->keysFor({sameAgain}).empty());
    // The address change carries just index 7, so its key needs the name from the earlier link.
    EXPECT_EQ(store->keysFor({up, address}), (std::vector<std::string>{"State:/Network/Interface/dummy0/Link",
                                                                       "State:/Network/Interface/dummy0/IPv6"}));
    // The removal has no name either and still reports dummy0. A second removal finds nothing left
    // to report.
    EXPECT_EQ(store->keysFor({gone}).front(), "State:/Network/Interface/dummy0/Link");
    EXPECT_TRUE(store->keysFor({gone}).empty());
}

}  // namespace
}  // namespace platform::netconfig
