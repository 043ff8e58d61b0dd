// What a link does with control messages a raw peer gets wrong, and with types it does not
// know: a Close or CloseAck for the link's control stream and a malformed or misaddressed Open
// end the link as errors; an Open the link has nobody to offer to is refused; a message of a
// type no one handles is skipped. And how the link writes sends that come while only a
// completion pass is due: together, in one write.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcLittleEndian.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/tests/RawPeerLink.h"
#include "testing/Gate.h"
#include "testing/TestName.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

ZqIpclibMsgHeader controlHeader(ZqIpclibMsgType type, uint64_t destination, uint32_t size = 0) {
    ZqIpclibMsgHeader header;
    header.type = static_cast<uint32_t>(type);
    header.srcStreamId = kRawPeerStreamId;
    header.destStreamId = destination;
    header.size = size;
    return header;
}

// An Open's payload: the 32-bit name length as the frame claims it, then the name's bytes.
std::string openPayload(uint32_t claimedLength, const std::string& name) {
    std::string payload(4, '\0');
    storeLittleEndian(reinterpret_cast<uint8_t*>(payload.data()), claimedLength);
    return payload + name;
}

// Who the bad frame is for: the control stream (destination 0) or the link's data stream.
enum class Addressee { ControlStream, DataStream };

struct LinkErrorCase {
    const char* name;
    ZqIpclibMsgType type;
    Addressee addressee;
    std::string payload;

    friend void PrintTo(const LinkErrorCase& c, std::ostream* out) { *out << c.name; }
};

class RawPeerLinkError : public RawPeerLink, public ::testing::WithParamInterface<LinkErrorCase> {};

TEST_P(RawPeerLinkError, EndsTheLinkWithoutNoticeOrLaterData) {
    const LinkErrorCase& c = GetParam();
    const uint64_t destination = c.addressee == Addressee::ControlStream ? 0 : m_stream->getId();
    std::vector<uint8_t> bytes =
        frame(controlHeader(c.type, destination, static_cast<uint32_t>(c.payload.size())), c.payload);
    const auto after = frame(dataHeader(kRawPeerStreamId, m_stream->getId(), 5), "after");
    bytes.insert(bytes.end(), after.begin(), after.end());
    m_peer->writeAll(bytes);
    EXPECT_TRUE(linkClosed());
    ASSERT_TRUE(m_receiver.waitForEnd());
    EXPECT_TRUE(m_receiver.messages().empty());
    EXPECT_EQ(m_link->getState(), ZqIpclibLinkState::Closed);
    // An error is not the link's own stop: no link-stopped notice goes to the peer.
    EXPECT_TRUE(m_peer->staysSilent(std::chrono::milliseconds(50)));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RawPeerLinkError,
    ::testing::Values(
        LinkErrorCase{"close for the control stream", ZqIpclibMsgType::Close, Addressee::ControlStream, ""},
        LinkErrorCase{"close ack for the control stream", ZqIpclibMsgType::CloseAck, Addressee::ControlStream, ""},
        LinkErrorCase{"open of size four", ZqIpclibMsgType::Open, Addressee::ControlStream, openPayload(1, "")},
        LinkErrorCase{"open whose name is longer than the frame", ZqIpclibMsgType::Open, Addressee::ControlStream,
                      openPayload(10, "abc")},
        LinkErrorCase{"open with an empty name", ZqIpclibMsgType::Open, Addressee::ControlStream,
                      openPayload(0, "abc")},
        LinkErrorCase{"open for a data stream", ZqIpclibMsgType::Open, Addressee::DataStream, openPayload(3, "abc")}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

TEST_F(RawPeerLink, RefusesAnOpenItHasNobodyToOfferToAndGoesOn) {
    m_peer->writeAll(frame(controlHeader(ZqIpclibMsgType::Open, 0, 7), openPayload(3, "abc")));
    const auto answer = m_peer->readExactly(ZqIpclibMsgHeader::WireSize);
    ASSERT_EQ(answer.size(), ZqIpclibMsgHeader::WireSize);
    const auto header = ZqIpclibMsgHeader::decode(answer.data());
    EXPECT_EQ(header.type, static_cast<uint32_t>(ZqIpclibMsgType::OpenAck));
    EXPECT_NE(header.status, 0u);
    EXPECT_EQ(header.destStreamId, kRawPeerStreamId);
    EXPECT_NE(header.srcStreamId, 0u);  // the refused stream's own id
    EXPECT_EQ(header.size, 0u);
    m_peer->writeAll(frame(dataHeader(kRawPeerStreamId, m_stream->getId(), 5), "after"));
    ASSERT_TRUE(m_receiver.waitForMessages(1));
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>{"after"});
    EXPECT_EQ(m_link->getState(), ZqIpclibLinkState::Connected);
}

struct SkippedTypeCase {
    const char* name;
    uint32_t type;

    friend void PrintTo(const SkippedTypeCase& c, std::ostream* out) { *out << c.name; }
};

class RawPeerLinkSkippedType : public RawPeerLink, public ::testing::WithParamInterface<SkippedTypeCase> {};

TEST_P(RawPeerLinkSkippedType, IsReadAndSkippedAndTheStreamGoesOn) {
    ZqIpclibMsgHeader skipped = dataHeader(kRawPeerStreamId, m_stream->getId(), 4);
    skipped.type = GetParam().type;
    skipped.flags = 0;
    std::vector<uint8_t> bytes = frame(dataHeader(kRawPeerStreamId, m_stream->getId(), 6), "before");
    for (const auto& piece :
         {frame(skipped, "junk"), frame(dataHeader(kRawPeerStreamId, m_stream->getId(), 5), "after")}) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    m_peer->writeAll(bytes);
    ASSERT_TRUE(m_receiver.waitForMessages(2));
    EXPECT_EQ(m_receiver.messages(), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(m_receiver.endCount(), 0);
    EXPECT_EQ(m_link->getState(), ZqIpclibLinkState::Connected);
}

INSTANTIATE_TEST_SUITE_P(Types, RawPeerLinkSkippedType,
                         ::testing::Values(SkippedTypeCase{"none", 0}, SkippedTypeCase{"seven", 7},
                                           SkippedTypeCase{"largest", 0xFFFFFFFFu}),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

// The link's executor runs on a serial queue the test can hold, and every write of the link is
// one packet for the peer.
class HeldQueueLink : public RawPeerLink {
protected:
    void SetUp() override { startLink(SOCK_SEQPACKET, m_queue); }
    void TearDown() override {
        m_release.Open();
        RawPeerLink::TearDown();
    }

    // Nothing of the link runs on its queue until release().
    void hold() {
        zv::testing::Gate running;
        m_queue->async([&running, release = &m_release] {
            running.Open();
            release->WaitOpen(std::chrono::hours(1));
        });
        ASSERT_TRUE(running.WaitOpen());
    }
    void release() { m_release.Open(); }

    // The payloads of the frames in the next packet the link wrote.
    std::vector<std::string> nextPacket() {
        pollfd readable{m_peer->fd(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(kWait.count())) != 1) {
            return {};
        }
        std::vector<uint8_t> packet(1 << 16);
        const ssize_t got = ::recv(m_peer->fd(), packet.data(), packet.size(), 0);
        std::vector<std::string> payloads;
        for (std::size_t at = 0; got > 0 && at + ZqIpclibMsgHeader::WireSize <= static_cast<std::size_t>(got);) {
            const auto header = ZqIpclibMsgHeader::decode(packet.data() + at);
            at += ZqIpclibMsgHeader::WireSize;
            payloads.emplace_back(reinterpret_cast<const char*>(packet.data() + at), header.size);
            at += header.size;
        }
        return payloads;
    }

    std::shared_ptr<platform::dispatch::Queue> m_queue = platform::dispatch::makeSerialQueue("held");
    zv::testing::Gate m_release;
};

TEST_F(HeldQueueLink, SendsThatComeWhileOnlyACompletionPassIsDueGoOutInOneWrite) {
    std::atomic<int> completed{0};
    const auto send = [&](const std::string& text) {
        return m_stream->send({}, static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()),
                              [&](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
                                  EXPECT_EQ(status, ZqIpcStatusCode::Success);
                                  ++completed;
                              });
    };
    // Once a message is complete the link is idle: its first writable event has come and gone.
    const std::string zero = "zero";
    ASSERT_TRUE(send(zero));
    EXPECT_EQ(nextPacket(), std::vector<std::string>{zero});
    ASSERT_TRUE(Eventually([&] { return completed.load() == 1; }));

    hold();
    const std::vector<std::string> texts = {"first", "second", "third", "fourth"};
    for (const auto& text : texts) {
        ASSERT_TRUE(send(text));
    }
    // The first went out at once, from this thread; its completion waits for the queue.
    EXPECT_EQ(nextPacket(), std::vector<std::string>{"first"});
    EXPECT_EQ(completed.load(), 1);
    release();
    EXPECT_EQ(nextPacket(), (std::vector<std::string>{"second", "third", "fourth"}));
    EXPECT_TRUE(Eventually([&] { return completed.load() == 5; }));
    EXPECT_TRUE(m_peer->staysSilent(std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace sarvik::ipc
