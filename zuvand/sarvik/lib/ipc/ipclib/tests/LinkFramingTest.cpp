// A Unix-domain link of the library against a raw peer that writes and reads the exact bytes of
// the 36-byte framing over a socket pair: split frames, several frames in one write, one byte
// at a time, end of file mid-frame, the link-stopped notice and the payload bound.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/lib/ipc/ipclib/tests/RawPeerLink.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

// Checks a link by the bytes on its socket: the raw peer writes hand-built frames and reads back
// what the link sends. The fixture supplies the connected link, one data stream on it, the peer
// and a receiver that records delivered messages and the stream's end. The link works on another
// thread, so a test first waits for a message, an end or a completion and only then compares.
// Frames on one stream arrive in order, which lets a good frame sent last prove that those before
// it were handled. The allocator cases replace a process-wide hook and must put it back.
constexpr uint64_t kPeerStreamId = kRawPeerStreamId;

TEST_F(RawPeerLink, AssemblesAFrameSplitAtAnyBoundary) {
    const std::string payload = "split across four writes";
    const auto bytes = frame(dataHeader(kPeerStreamId, m_stream->getId(), payload.size()), payload);
    // These are end offsets, not lengths. The frame is 36 + 24 = 60 bytes, so the writes carry 20,
    // 16, 4 and 20 bytes: part of the header, the rest of it, the start of the payload, and the
    // remainder.
    const std::size_t cuts[] = {20, 36, 40, bytes.size()};
    std::size_t written = 0;
    for (std::size_t cut : cuts) {
        m_peer->writeAll(bytes.data() + written, cut - written);
        written = cut;
        // Without this wait the kernel could join the pieces, and the link would read the frame
        // whole instead of resuming at each cut.
        waitUntilRead(written);
    }
    ASSERT_TRUE(m_receiver.waitForMessages(1));
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>{payload});
}

TEST_F(RawPeerLink, DeliversSeveralFramesOfOneWriteInOrder) {
    std::vector<uint8_t> bytes;
    for (const std::string text : {"one", "two", "three"}) {
        const auto piece = frame(dataHeader(kPeerStreamId, m_stream->getId(), text.size()), text);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    // One write of 39 + 39 + 41 = 119 bytes, so a single read can hold all three frames and the
    // link must go on parsing after the first.
    m_peer->writeAll(bytes);
    ASSERT_TRUE(m_receiver.waitForMessages(3));
    EXPECT_EQ(m_receiver.messages(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RawPeerLink, ReadsAPeerThatWritesOneByteAtATime) {
    std::vector<uint8_t> bytes;
    for (const std::string text : {"a", "bc"}) {
        const auto piece = frame(dataHeader(kPeerStreamId, m_stream->getId(), text.size()), text);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    // The frames take 37 and 38 bytes, so this makes 75 writes, each read before the next, and the
    // link resumes at every offset of header and payload.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        m_peer->writeAll(&bytes[i], 1);
        waitUntilRead(i + 1);
    }
    ASSERT_TRUE(m_receiver.waitForMessages(2));
    EXPECT_EQ(m_receiver.messages(), (std::vector<std::string>{"a", "bc"}));
}

TEST_F(RawPeerLink, EndOfFileMidFrameEndsTheStreamWithoutAPartialMessage) {
    const std::string whole = "whole";
    const auto first = frame(dataHeader(kPeerStreamId, m_stream->getId(), whole.size()), whole);
    // The header promises 100 bytes but only 10 follow, so the end of file finds the link inside a
    // payload.
    const auto cut = frame(dataHeader(kPeerStreamId, m_stream->getId(), 100), std::string(10, 'x'));
    m_peer->writeAll(first);
    m_peer->writeAll(cut);
    m_peer->shutdownWrite();
    ASSERT_TRUE(m_receiver.waitForEnd());
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>{whole});
    // The unfinished frame neither reaches the receiver nor causes a second end.
    EXPECT_EQ(m_receiver.endCount(), 1);
    EXPECT_TRUE(linkClosed());
}

TEST_F(RawPeerLink, DropsMessagesForUnknownStreamsOrTheWrongSource) {
    // The first frame names a stream id that does not exist; the second has the right destination
    // but a source other than the stream's peer.
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId() + 100, 3), "bad"));
    m_peer->writeAll(frame(dataHeader(kPeerStreamId + 1, m_stream->getId(), 3), "bad"));
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), 4), "good"));
    // The good frame was written last, so its arrival shows that both bad ones were already read
    // and dropped.
    ASSERT_TRUE(m_receiver.waitForMessages(1));
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>{"good"});
    EXPECT_EQ(m_link->getState(), ZqIpclibLinkState::Connected);
}

TEST_F(RawPeerLink, WritesDataMessagesAsTheHeaderTableSays) {
    const std::string text = "hello";
    std::atomic<int> completions{0};
    auto sent = m_stream->send({}, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                               [&](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
                                   EXPECT_EQ(status, ZqIpcStatusCode::Success);
                                   ++completions;
                               });
    ASSERT_TRUE(sent);
    // 36 header bytes and 5 of payload, 41 in all; a short result stops the test before it
    // decodes.
    const auto bytes = m_peer->readExactly(ZqIpclibMsgHeader::WireSize + text.size());
    ASSERT_EQ(bytes.size(), ZqIpclibMsgHeader::WireSize + text.size());
    const auto header = ZqIpclibMsgHeader::decode(bytes.data());
    // Literal numbers pin the wire format, so renumbering the enum would fail here even if both
    // ends of the library still agreed.
    EXPECT_EQ(header.type, 6u);
    EXPECT_EQ(header.flags, 1u);
    EXPECT_EQ(header.status, 0u);
    EXPECT_EQ(header.trxFlag, 0u);
    EXPECT_EQ(header.srcStreamId, m_stream->getId());
    EXPECT_EQ(header.destStreamId, kPeerStreamId);
    EXPECT_EQ(header.size, text.size());
    EXPECT_EQ(std::string(bytes.begin() + ZqIpclibMsgHeader::WireSize, bytes.end()), text);
    EXPECT_TRUE(Eventually([&] { return completions.load() == 1; }));
}

TEST_F(RawPeerLink, WritesALargeMessageOverManyPassesToASlowReader) {
    const std::string big(3 * 1024 * 1024, 'z');
    std::atomic<int> completions{0};
    ASSERT_TRUE(m_stream->send({}, big.size(), reinterpret_cast<const uint8_t*>(big.data()),
                               [&](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
                                   EXPECT_EQ(status, ZqIpcStatusCode::Success);
                                   ++completions;
                               }));
    // Only the header is taken from the socket, so nearly all of the 3 MiB is still waiting and
    // the send cannot have completed.
    const auto header = m_peer->readExactly(ZqIpclibMsgHeader::WireSize);
    EXPECT_EQ(ZqIpclibMsgHeader::decode(header.data()).size, big.size());
    EXPECT_EQ(completions.load(), 0);  // the socket cannot hold 3 MiB
    std::string received;
    while (received.size() < big.size()) {
        // Reads at most 64 KiB at a time, 48 pieces for 3,145,728 bytes, so the link has to resume
        // its write again and again as room appears.
        const auto piece = m_peer->readExactly(std::min<std::size_t>(65536, big.size() - received.size()));
        // An empty piece means that nothing more came; without this check the loop would never
        // end.
        ASSERT_FALSE(piece.empty());
        received += payloadOf(piece);
    }
    EXPECT_EQ(received, big);
    EXPECT_TRUE(Eventually([&] { return completions.load() == 1; }));
    EXPECT_TRUE(m_peer->staysSilent(std::chrono::milliseconds(50)));  // the header was written once
}

TEST_F(RawPeerLink, SendOnAnIdleLinkWritesAtOnceAndCompletesOnTheQueue) {
    const std::string first = "first";
    std::atomic<int> completions{0};
    ASSERT_TRUE(m_stream->send({}, first.size(), reinterpret_cast<const uint8_t*>(first.data()),
                               [&](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) { ++completions; }));
    // The first message only brings the link to idle: its bytes are read and its completion
    // awaited, so the second send finds no write pending.
    ASSERT_EQ(m_peer->readExactly(ZqIpclibMsgHeader::WireSize + first.size()).size(),
              ZqIpclibMsgHeader::WireSize + first.size());
    ASSERT_TRUE(Eventually([&] { return completions.load() == 1; }));  // the link is idle again

    const std::string second = "second";
    std::atomic<int> secondCompletions{0};
    std::thread::id completedOn;
    auto sent = m_stream->send({}, second.size(), reinterpret_cast<const uint8_t*>(second.data()),
                               [&](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
                                   EXPECT_EQ(status, ZqIpcStatusCode::Success);
                                   // Stored before the atomic counter goes up, so the test thread
                                   // may read it once it has seen the count.
                                   completedOn = std::this_thread::get_id();
                                   ++secondCompletions;
                               });
    ASSERT_TRUE(sent);
    // A zero wait gives the link no extra time, so the bytes must already be in the socket.
    EXPECT_FALSE(m_peer->staysSilent(std::chrono::milliseconds(0)));  // on the wire when send returns
    const auto bytes = m_peer->readExactly(ZqIpclibMsgHeader::WireSize + second.size());
    ASSERT_EQ(bytes.size(), ZqIpclibMsgHeader::WireSize + second.size());
    EXPECT_EQ(std::string(bytes.begin() + ZqIpclibMsgHeader::WireSize, bytes.end()), second);
    // The caller may hold its own locks around send: the completion never runs inside it.
    ASSERT_TRUE(Eventually([&] { return secondCompletions.load() == 1; }));
    EXPECT_NE(completedOn, std::this_thread::get_id());
    EXPECT_EQ(m_stream->getOutstandingSends(), 0u);
}

TEST_F(RawPeerLink, DeliversALargeFrameAndTheFramesBehindItFromOneWrite) {
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The letters repeat every 23 bytes, which divides no power of two: a lost or doubled
        // 4096-byte block would shift the pattern by two letters and show up in the comparison.
        big[i] = static_cast<char>('a' + i % 23);
    }
    std::vector<uint8_t> bytes = frame(dataHeader(kPeerStreamId, m_stream->getId(), big.size()), big);
    for (const std::string text : {"behind", "and another"}) {
        const auto piece = frame(dataHeader(kPeerStreamId, m_stream->getId(), text.size()), text);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    // The write is 300036 + 42 + 47 bytes, so the end of the large payload and the small frames
    // may share a read, and the surplus must not be lost.
    m_peer->writeAll(bytes);
    ASSERT_TRUE(m_receiver.waitForMessages(3));
    const auto messages = m_receiver.messages();
    // Compared as a bool so that a failure does not print 300,000 characters twice.
    EXPECT_TRUE(messages[0] == big) << "the large payload arrived changed";
    EXPECT_EQ(messages[1], "behind");
    EXPECT_EQ(messages[2], "and another");
}

TEST_F(RawPeerLink, LinkStoppedNoticeClosesGracefullyWithoutAnswering) {
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), 4), "last"));
    // The notice follows a data frame, so the link must deliver that message before it ends the
    // stream.
    m_peer->writeAll(frame(ZqIpclibMsgHeader::linkStoppedNotice()));
    // The stopping link takes no more messages, so its stream completes its close locally.
    ASSERT_TRUE(m_receiver.waitForEnd());
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>{"last"});
    EXPECT_EQ(m_receiver.endCount(), 1);
    EXPECT_TRUE(linkClosed());
    EXPECT_TRUE(m_peer->staysSilent(std::chrono::milliseconds(50)));  // no Close, no notice back
}

TEST_F(RawPeerLink, OwnCloseEndsWithTheLinkStoppedNotice) {
    // The longest possible timeout keeps the close timer out of this test; only the peer's
    // CloseAck can finish the close.
    ASSERT_EQ(m_stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    const auto close = m_peer->readExactly(ZqIpclibMsgHeader::WireSize);
    ASSERT_EQ(close.size(), ZqIpclibMsgHeader::WireSize);
    EXPECT_EQ(ZqIpclibMsgHeader::decode(close.data()).type, static_cast<uint32_t>(ZqIpclibMsgType::Close));
    ZqIpclibMsgHeader ack;
    ack.type = static_cast<uint32_t>(ZqIpclibMsgType::CloseAck);
    // The ids are seen from the sender's side: the peer's stream is the source and the link's
    // stream the destination.
    ack.srcStreamId = kPeerStreamId;
    ack.destStreamId = m_stream->getId();
    m_peer->writeAll(frame(ack));
    ASSERT_TRUE(m_receiver.waitForEnd());
    EXPECT_TRUE(linkClosed());
    // The notice comes after the Close that was read above, and can still be read from the peer's
    // end once the link has closed.
    const auto notice = m_peer->readExactly(ZqIpclibMsgHeader::WireSize);
    ASSERT_EQ(notice.size(), ZqIpclibMsgHeader::WireSize);
    EXPECT_TRUE(ZqIpclibMsgHeader::decode(notice.data()).isLinkStoppedNotice());
}

TEST_F(RawPeerLink, CloseTimerEndsAStreamWhosePeerNeverAnswers) {
    // Taken before close starts the timer, so the elapsed time checked below cannot come out
    // shorter than the timer's own.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(m_stream->close(std::chrono::milliseconds(100)), ZqIpcStatusCode::Success);
    const auto close = m_peer->readExactly(ZqIpclibMsgHeader::WireSize);
    EXPECT_EQ(ZqIpclibMsgHeader::decode(close.data()).type, static_cast<uint32_t>(ZqIpclibMsgType::Close));
    // No CloseAck has been sent at this point, so only the 100 ms timer can bring this end.
    ASSERT_TRUE(m_receiver.waitForEnd());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(m_stream->getState(), ZqIpclibStreamState::StreamStateClosed);
    // A late CloseAck finds no stream and is dropped.
    ZqIpclibMsgHeader ack;
    ack.type = static_cast<uint32_t>(ZqIpclibMsgType::CloseAck);
    ack.srcStreamId = kPeerStreamId;
    ack.destStreamId = m_stream->getId();
    m_peer->writeAll(frame(ack));
    EXPECT_TRUE(linkClosed());
}

TEST_F(RawPeerLink, OversizedPayloadFailsTheLinkWithoutAllocating) {
    // Static because the allocator lambda captures nothing and so cannot reach a local variable.
    // It keeps its value between runs in one process, hence the reset on the next line.
    static std::atomic<std::size_t> largestRequest{0};
    largestRequest = 0;
    auto previous = ZqIpclibMsg::setPayloadAllocator([](std::size_t size) -> void* {
        largestRequest = std::max(largestRequest.load(), size);
        return std::malloc(size);
    });
    // Only a header is sent, claiming one byte over the limit, so the link has to fail on the size
    // field alone without waiting for a payload.
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), ZqIpclibMsg::MaxPayloadSize + 1)));
    EXPECT_TRUE(linkClosed());
    EXPECT_TRUE(m_receiver.waitForEnd());
    EXPECT_TRUE(m_receiver.messages().empty());
    // Smaller requests are allowed; what must not happen is a request as large as the limit or
    // larger.
    EXPECT_LT(largestRequest.load(), std::size_t{ZqIpclibMsg::MaxPayloadSize});
    // Put back only after the stream has ended. The checks above are EXPECTs, which do not return
    // early, so this line is reached even when one fails; an ASSERT there could leave the hook in
    // place for later tests.
    ZqIpclibMsg::setPayloadAllocator(previous);
}

TEST_F(RawPeerLink, FailedPayloadAllocationFailsTheLink) {
    auto previous = ZqIpclibMsg::setPayloadAllocator([](std::size_t) -> void* { return nullptr; });
    // The frame itself is valid and complete, so the null from the allocator is the only reason
    // for the link to fail.
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), 5), "bytes"));
    EXPECT_TRUE(linkClosed());
    EXPECT_TRUE(m_receiver.waitForEnd());
    EXPECT_TRUE(m_receiver.messages().empty());
    ZqIpclibMsg::setPayloadAllocator(previous);
}

TEST_F(RawPeerLink, EmptyDataMessageFromThePeerIsAProtocolError) {
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), 4), "data"));
    // A size of zero is well formed as a frame but not allowed for a data message, so it ends the
    // link instead of being skipped.
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), 0)));
    m_peer->writeAll(frame(dataHeader(kPeerStreamId, m_stream->getId(), 5), "after"));
    EXPECT_TRUE(linkClosed());
    ASSERT_TRUE(m_receiver.waitForEnd());
    // The message before the bad frame is kept, while the one behind it is not delivered, although
    // it was sent too.
    EXPECT_EQ(m_receiver.messages(), std::vector<std::string>{"data"});
    EXPECT_EQ(m_receiver.endCount(), 1);
}

}  // namespace
}  // namespace sarvik::ipc
