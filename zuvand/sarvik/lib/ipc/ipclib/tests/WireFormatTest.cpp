// The fixed pieces of the IPC wire format and their helpers: the byte buffer, the 36-byte
// message header, the 40-byte handshake block, status names, the errno table and messages.
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkBufferUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"

namespace sarvik::ipc {
namespace {

// Checks the wire helpers one at a time, on objects built in the test and with no link running.
// Encoded blocks are compared byte for byte with tables written out by hand and then decoded
// again, so a layout change made alike in both directions still fails. The buffer tests follow the
// cycle of writing at the free pointer, adding the size, consuming and compacting. The message
// tests use testingHeader to announce a payload size, which then limits what appendData accepts.
ZqIpclibMsgHeader testingHeader(uint32_t size) {
    ZqIpclibMsgHeader header;
    header.type = static_cast<uint32_t>(ZqIpclibMsgType::Msg);
    header.srcStreamId = 7;
    header.destStreamId = 8;
    header.size = size;
    return header;
}

TEST(LinkBuffer, ReportsFreeSpaceAndCompactsConsumedBytes) {
    ZqIpclibLinkBufferUdsPosix buffer(8192);
    EXPECT_EQ(buffer.getRemainingDataSize(), 0u);
    EXPECT_EQ(buffer.getRemainingBufferSize(), 8192u);
    // An empty buffer gives a null data pointer, so callers have to look at the size first.
    EXPECT_EQ(buffer.getRemainingDataPtr(), nullptr);
    uint8_t* start = buffer.getRemainingBufferPtr();
    ASSERT_NE(start, nullptr);

    for (int i = 0; i < 100; ++i)
        start[i] = static_cast<uint8_t>(i);
    // Writing through the free pointer is not noticed by the buffer; addDataSize is what turns
    // those bytes into held data.
    buffer.addDataSize(100);
    buffer.processDataSize(40);
    // Compacting moves the 60 unread bytes to the front, which makes the consumed 40 free again:
    // 8192 - 60 = 8132. Byte 40 is now at index 0 and byte 99 at index 59.
    buffer.resetProcessedData();
    EXPECT_EQ(buffer.getRemainingDataSize(), 60u);
    EXPECT_EQ(buffer.getRemainingBufferSize(), 8132u);
    ASSERT_EQ(buffer.getRemainingDataPtr(), start);
    EXPECT_EQ(start[0], 40);
    EXPECT_EQ(start[59], 99);

    buffer.processDataSize(60);
    buffer.resetProcessedData();
    EXPECT_EQ(buffer.getRemainingDataSize(), 0u);
    EXPECT_EQ(buffer.getRemainingBufferSize(), 8192u);
}

TEST(LinkBuffer, FullBufferHasNoFreePointer) {
    ZqIpclibLinkBufferUdsPosix buffer(36);
    buffer.addDataSize(36);
    // A full buffer answers null rather than a pointer one past its end.
    EXPECT_EQ(buffer.getRemainingBufferPtr(), nullptr);
    EXPECT_EQ(buffer.getRemainingBufferSize(), 0u);
}

TEST(LinkBufferDeathTest, ConsumingMoreThanHeldStopsTheProcess) {
    ZqIpclibLinkBufferUdsPosix buffer(64);
    buffer.addDataSize(10);
    // EXPECT_DEATH runs its statement in a child process, so this buffer still holds 10 bytes for
    // the next check. There 10 + 55 = 65 is one byte more than the capacity of 64. The second
    // argument is matched against the error output of the dying process.
    EXPECT_DEATH(buffer.processDataSize(11), "m_dataSize");
    EXPECT_DEATH(buffer.addDataSize(55), "m_bufferSize");
}

TEST(MsgHeader, EncodesTheLittleEndianFieldTable) {
    ZqIpclibMsgHeader header;
    header.type = 6;
    // Four different bytes make a wrong byte order visible: the lowest, 4, has to come first.
    header.flags = 0x01020304;
    header.status = 12;
    header.trxFlag = 0;
    header.srcStreamId = 0x5300000000000001ull;
    header.destStreamId = 0x5300000000000abcull;
    header.size = 0x00010203;
    uint8_t wire[ZqIpclibMsgHeader::WireSize];
    header.encode(wire);

    const std::vector<uint8_t> expected = {
        6,    0,    0, 0,                 // type
        4,    3,    2, 1,                 // flags
        12,   0,    0, 0,                 // status
        0,    0,    0, 0,                 // trxFlag
        1,    0,    0, 0, 0, 0, 0, 0x53,  // source stream id
        0xbc, 0x0a, 0, 0, 0, 0, 0, 0x53,  // destination stream id
        3,    2,    1, 0,                 // size
    };
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + sizeof(wire)), expected);
    // The table proves the encoder; this proves that decode reads every compared field back from
    // the same place.
    EXPECT_EQ(ZqIpclibMsgHeader::decode(wire), header);
}

TEST(MsgHeader, LinkStoppedNoticeIsTrxFlagOneAndZeros) {
    uint8_t wire[ZqIpclibMsgHeader::WireSize];
    ZqIpclibMsgHeader::linkStoppedNotice().encode(wire);
    std::vector<uint8_t> expected(ZqIpclibMsgHeader::WireSize, 0);
    // trxFlag starts at offset 12, after three four-byte fields, and its low byte comes first.
    expected[12] = 1;
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + sizeof(wire)), expected);
    EXPECT_TRUE(ZqIpclibMsgHeader::decode(wire).isLinkStoppedNotice());
}

TEST(HandshakeBlock, EncodesTheFortyByteTable) {
    ZqIpclibHandshakeBlock block;
    block.status = 9;
    block.linkId = 0x4C00000000000002ull;
    block.linkFlags = 0x8021;
    block.streamId = 0x5300000000000007ull;
    block.streamFlags = 0x00010021;
    block.clientVersion = 1;
    block.serverVersion = 1;
    block.nameLength = 6;
    uint8_t wire[ZqIpclibHandshakeBlock::WireSize];
    block.encode(wire);
    // The fields are packed without padding: linkId starts at offset 4 and streamId at 16, and the
    // sizes add up to 40. A plain copy of a struct with eight-byte alignment would put linkId at 8
    // instead.
    const std::vector<uint8_t> expected = {
        9,    0,    0, 0,                 // status
        2,    0,    0, 0, 0, 0, 0, 0x4C,  // linkId
        0x21, 0x80, 0, 0,                 // linkFlags
        7,    0,    0, 0, 0, 0, 0, 0x53,  // streamId
        0x21, 0,    1, 0,                 // streamFlags
        1,    0,    0, 0,                 // clientVersion
        1,    0,    0, 0,                 // serverVersion
        6,    0,    0, 0,                 // nameLength
    };
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + sizeof(wire)), expected);
    EXPECT_EQ(ZqIpclibHandshakeBlock::decode(wire), block);
}

TEST(StatusCode, PrintsNamesAndUnknown) {
    EXPECT_EQ(fmt::format("{}", ZqIpcStatusCode::StreamClosed), "StreamClosed");
    EXPECT_EQ(fmt::format("{}", ZqIpcStatusCode::Timeout), "Timeout");
    // A value without a name still prints, so a status received from a peer can be logged whatever
    // it holds.
    EXPECT_EQ(fmt::format("{}", static_cast<ZqIpcStatusCode>(16)), "unknown");
    // Width and alignment work as for strings: "Abort" has five letters, so three blanks go before
    // it.
    EXPECT_EQ(fmt::format("[{:>8}]", ZqIpcStatusCode::Abort), "[   Abort]");
    EXPECT_EQ(fmt::format("{}", static_cast<ZqIpclibMsgType>(7)), "unknown");
}

TEST(PosixStatus, MapsErrorsByName) {
    struct Case {
        int error;
        ZqIpcStatusCode status;
    };
    // Errors are listed by name because their numbers differ between platforms. The last three
    // rows have no status of their own and fall back to Unexpected, as does 4000, which stands for
    // a number outside the table.
    const Case cases[] = {
        {0, ZqIpcStatusCode::Success},
        {EPERM, ZqIpcStatusCode::AccessDenied},
        {EACCES, ZqIpcStatusCode::AccessDenied},
        {ECONNREFUSED, ZqIpcStatusCode::AccessDenied},
        {ENOENT, ZqIpcStatusCode::NotFound},
        {EINVAL, ZqIpcStatusCode::InvalidParam},
        {ENOMEM, ZqIpcStatusCode::OutOfMemory},
        {EEXIST, ZqIpcStatusCode::AlreadyExists},
        {EPIPE, ZqIpcStatusCode::Abort},
        {ENOBUFS, ZqIpcStatusCode::BufferTooSmall},
        {EADDRINUSE, ZqIpcStatusCode::ProtocolError},
        {EPROTO, ZqIpcStatusCode::ProtocolError},
        {ETIMEDOUT, ZqIpcStatusCode::Timeout},
        {ENOSYS, ZqIpcStatusCode::FunctionNotFound},
        {EAGAIN, ZqIpcStatusCode::Unexpected},
        {EIO, ZqIpcStatusCode::Unexpected},
        {4000, ZqIpcStatusCode::Unexpected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posixStatusToIpcStatus(static_cast<unsigned int>(c.error)), c.status) << "errno " << c.error;
    }
}

TEST(Msg, IdsAreConsecutiveAndNeverZero) {
    // The counter is shared by the process, so only the step between two calls is checked, not a
    // fixed first id.
    const uint64_t first = ZqIpclibMsg::getNextMsgId();
    const uint64_t second = ZqIpclibMsg::getNextMsgId();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
}

TEST(Msg, ReceivedPayloadFillsFrontToBack) {
    auto msg = ZqIpclibMsg::makeReceivedMsg(testingHeader(10));
    const uint8_t first[] = {1, 2, 3, 4};
    const uint8_t second[] = {5, 6, 7, 8, 9, 10};
    EXPECT_EQ(msg->appendData(4, first), ZqIpcStatusCode::Success);
    // The second piece lands at offset 4, behind the first, and 4 + 6 uses up the ten bytes the
    // header announced.
    EXPECT_EQ(msg->appendData(6, second), ZqIpcStatusCode::Success);
    EXPECT_EQ(msg->getRemaining(), 0u);
    EXPECT_EQ(std::memcmp(msg->getBuffer(), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10), 0);
    // Once the announced size is reached, even one more byte is refused.
    EXPECT_EQ(msg->appendData(1, first), ZqIpcStatusCode::BufferTooSmall);
}

TEST(Msg, StreamMessageKeepsTheCallersBytesAndCompletesOnce) {
    // The message points at these bytes instead of copying them, so they have to outlive it.
    static const uint8_t bytes[] = {42};
    int completions = 0;
    std::shared_ptr<ZqIpclibMsg> completed;
    auto msg =
        ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType::Msg, ZqIpclibMsgFlag::Data, ZqIpcStatusCode::Success, nullptr, 1, 2,
                                   1, bytes, [&](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg> self) {
                                       EXPECT_EQ(status, ZqIpcStatusCode::Success);
                                       completed = std::move(self);
                                       ++completions;
                                   });
    EXPECT_EQ(msg->getBuffer(), bytes);
    // The payload belongs to the caller here, so the message refuses to be appended to.
    EXPECT_EQ(msg->appendData(1, bytes), ZqIpcStatusCode::InvalidState);
    EXPECT_EQ(msg->getSendStatus(), ZqIpclibMsg::SendPending);
    msg->sendComplete(ZqIpcStatusCode::Success);
    // The callback has already run when sendComplete returns, and it was given the message itself.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completed, msg);
    EXPECT_EQ(msg->getSendStatus(), 0u);
}

TEST(Msg, FailedPayloadAllocationIsAStatusNotAThrow) {
    // The allocator is one setting for all messages, so the previous one is kept and put back at
    // the end. The checks between are EXPECT, not ASSERT, so that a failure cannot skip that step.
    auto previous = ZqIpclibMsg::setPayloadAllocator([](std::size_t) -> void* { return nullptr; });
    auto msg = ZqIpclibMsg::makeReceivedMsg(testingHeader(100));
    const uint8_t byte = 1;
    // Making the message succeeds even so; the failed allocation shows up here, as a status.
    EXPECT_EQ(msg->appendData(1, &byte), ZqIpcStatusCode::OutOfMemory);
    ZqIpclibMsg::setPayloadAllocator(previous);
}

}  // namespace
}  // namespace sarvik::ipc
