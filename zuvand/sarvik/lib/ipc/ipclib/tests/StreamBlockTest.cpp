// A stream taking a message block by block: the blocks of one message join in order, the last
// one hands the whole message to the owner, and blocks that belong to no message are refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;

// Feeds blocks straight into one accepting stream and checks the status that each gets back. A
// test describes a block as flags, bytes and source; receive() turns it into an encoded header
// plus payload for recvBlock. Finished messages come out through the callback given to accept(),
// which passes them to m_receiver, so the tests wait there before they read results.
const _GUID kEndpoint{0x51ee7b10, 0xc4, 0x5, {1, 1, 2, 3, 5, 8, 13, 21}};
constexpr uint64_t kPeerStreamId = 0x530000000000B10Cull;
constexpr uint32_t kFirst = 0x1;
constexpr uint32_t kLast = 0x2;

struct Block {
    uint32_t flags;
    std::string bytes;
    // Defaults to the peer the stream was made for, so a case names a source only to be a
    // stranger.
    uint64_t source = kPeerStreamId;
};

class StreamBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        m_executor = makeExecutor();
        m_stream = ZqIpclibStream::makeAccepting(kEndpoint, "blocks", {}, 1, kPeerStreamId, m_executor, nullptr);
    }

    void accept() {
        ASSERT_EQ(m_stream->accept({},
                                   [this](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg> msg) {
                                       // An empty message carries no payload to check, so
                                       // m_carried keeps the stream of the last message with
                                       // bytes.
                                       if (msg->getSize() != 0) {
                                           m_carried = msg->getStream();
                                       }
                                       // Comes last because it moves msg away, and because a test
                                       // woken by the receiver may read m_carried at once.
                                       m_receiver.callback()(status, std::move(msg));
                                   }),
                  ZqIpcStatusCode::Success);
    }

    ZqIpcStatusCode receive(const Block& block) {
        // The size in the header is taken from the bytes themselves, so no refusal here comes from
        // a wrong length.
        ZqIpclibMsgHeader header = dataHeader(block.source, m_stream->getId(), block.bytes.size());
        header.flags = block.flags;
        uint8_t wire[ZqIpclibMsgHeader::WireSize];
        header.encode(wire);
        return m_stream->recvBlock(wire, reinterpret_cast<const uint8_t*>(block.bytes.data()));
    }

    std::shared_ptr<sarvik::task::TaskExecutor> m_executor;
    std::shared_ptr<ZqIpclibStream> m_stream;
    RecordingReceiver m_receiver;
    std::shared_ptr<ZqIpclibStream> m_carried;
};

TEST_F(StreamBlocks, JoinInOrderAndReachTheOwnerWithTheLast) {
    accept();
    EXPECT_EQ(receive({kFirst, "block"}), ZqIpcStatusCode::Success);
    EXPECT_EQ(receive({0, "wise "}), ZqIpcStatusCode::Success);
    // An empty middle block is accepted and adds nothing to the message.
    EXPECT_EQ(receive({0, ""}), ZqIpcStatusCode::Success);
    EXPECT_FALSE(m_receiver.waitForMessages(1, std::chrono::milliseconds(20)));
    EXPECT_EQ(receive({kLast, "message"}), ZqIpcStatusCode::Success);
    // With both flags set, one block is a whole message; it can follow directly on the last block
    // of another.
    EXPECT_EQ(receive({kFirst | kLast, "whole"}), ZqIpcStatusCode::Success);
    ASSERT_TRUE(m_receiver.waitForMessages(2));
    EXPECT_EQ(m_receiver.messages(), (std::vector<std::string>{"blockwise message", "whole"}));
    EXPECT_EQ(m_carried, m_stream);
    // Payload only, without headers: 17 + 5 = 22 bytes, and two messages although five blocks came
    // in.
    EXPECT_EQ(m_stream->getRecvUsefulBytes(), std::string("blockwise messagewhole").size());
    EXPECT_EQ(m_stream->getRecvUsefulMsgs(), 2u);
}

TEST_F(StreamBlocks, RefuseBlocksThatBelongToNoMessage) {
    accept();
    struct Case {
        const char* what;
        std::vector<Block> before;
        Block refused;
    };
    const Case cases[] = {
        {"a middle block with no first", {}, {0, "lost"}},
        {"a last block with no first", {}, {kLast, "lost"}},
        {"a first block over an unfinished message", {{kFirst, "open"}}, {kFirst, "again"}},
        {"a block of another source", {{kFirst, "open"}}, {kLast, "foreign", kPeerStreamId + 1}},
        {"a message that ends empty", {{kFirst, ""}}, {kLast, ""}},
    };
    // All cases share one stream, so a refusal must also drop the message left open: otherwise
    // "next" would be refused as a first block over an unfinished one.
    for (const auto& c : cases) {
        for (const auto& block : c.before) {
            ASSERT_EQ(receive(block), ZqIpcStatusCode::Success) << c.what;
        }
        EXPECT_EQ(receive(c.refused), ZqIpcStatusCode::ProtocolError) << c.what;
        // Nothing of it is left: a new message starts cleanly.
        EXPECT_EQ(receive({kFirst | kLast, "next"}), ZqIpcStatusCode::Success) << c.what;
    }
    ASSERT_TRUE(m_receiver.waitForMessages(std::size(cases)));
    // One "next" per case and nothing else: neither the opened nor the refused bytes reach the
    // owner.
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>(std::size(cases), "next"));
}

TEST_F(StreamBlocks, TakeNothingBeforeAcceptOrAfterTheEnd) {
    EXPECT_EQ(receive({kFirst | kLast, "early"}), ZqIpcStatusCode::InvalidState);
    accept();
    m_stream->shutdown();
    ASSERT_TRUE(m_receiver.waitForEnd());
    EXPECT_EQ(receive({kFirst | kLast, "late"}), ZqIpcStatusCode::InvalidState);
    // The early block was not kept for the later accept() either.
    EXPECT_TRUE(m_receiver.messages().empty());
}

}  // namespace
}  // namespace sarvik::ipc
