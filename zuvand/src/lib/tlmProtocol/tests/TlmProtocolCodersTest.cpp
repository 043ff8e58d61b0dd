/*
 * Tests the header coders against literal bytes, by round trips and with buffers they must refuse.
 * The literal bytes pin the wire format, which a round trip alone cannot do, since encoder and
 * decoder could share the same mistake. The refusal tests also check the logged text through a log
 * capture.
 */
#include "src/lib/tlmProtocol/TlmProtocolCoders.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/lib/tlmProtocol/TlmProtLogger.h"
#include "src/lib/utils/testing/LogCapture.h"

namespace telemetry {
namespace {

using Coder = TlmProtocol::ProtEncDec;
using V1 = TlmProtocol::ProtEncDecV1;
using V2 = TlmProtocol::ProtEncDecV2;
using sarvik::log::Level;
using testing::LogCapture;

// Encodes and copies the whole frame, header and payload area. A failed encode is recorded with
// EXPECT_TRUE, because gtest's ASSERT macros need a function returning void, and gives an empty
// vector so that the caller can go on.
std::vector<uint8_t> Bytes(Coder& encoder) {
    auto frame = encoder.Encode();
    EXPECT_TRUE(frame);
    if (!frame) {
        return {};
    }
    return std::vector<uint8_t>(frame->first.get(), frame->first.get() + frame->second);
}

TEST(TlmProtocolCoders, DecodesAVersionOneRequestHeader) {
    // 0x11 is the request flag with version 1; the opcode 0x0014, the id 5 and the payload length
    // 0 follow, low byte first.
    const uint8_t bytes[] = {0x11, 0x00, 0x14, 0x00, 0x05, 0x00, 0x00, 0x00};
    V1 decoder;
    ASSERT_EQ(decoder.Decode(bytes, sizeof bytes), TlmStatus::Success);
    EXPECT_TRUE(decoder.request);
    EXPECT_EQ(decoder.opCode, TlmOpCode::TlmToMonitorMessage);
    EXPECT_EQ(decoder.id, 5u);
    EXPECT_EQ(decoder.payloadLength, 0u);
}

TEST(TlmProtocolCoders, WritesBothLayoutsByteForByte) {
    // The id needs more than 16 bits on purpose: version 1 keeps 0x2345, seen as 45 23 in the
    // expected bytes.
    V1 v1(true, 0x12345, TlmOpCode::TlmOnMonitorReady, 3);
    auto bytes = Bytes(v1);
    // Encode leaves the payload area unset, so only the header can be compared.
    bytes.resize(8);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x11, 0x00, 0x15, 0x00, 0x45, 0x23, 0x03, 0x00}));

    // Each byte of the id and of the length differs, so a swapped or misplaced byte would show.
    // The eight zeros between them are the reserved bytes.
    V2 v2(false, 0x01020304, TlmOpCode::TlmHandShakeRsp, 0x0A0B0C);
    bytes = Bytes(v2);
    ASSERT_EQ(bytes.size(), 20u + 0x0A0B0C);
    bytes.resize(20);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x00, 0x02, 0x00, 0x04, 0x03, 0x02, 0x01, 0,    0,
                                           0,    0,    0,    0,    0,    0,    0x0C, 0x0B, 0x0A, 0x00}));
}

TEST(TlmProtocolCoders, RoundTripsTheFieldsOfBothVersions) {
    for (const bool request : {true, false}) {
        // This id fits only a field of full 32 bits; a 16-bit one would return 0xFFF0.
        V2 encoder(request, 0xFFFFFFF0, TlmOpCode::TlmTestOnlyRsp, 4);
        const auto frame = Bytes(encoder);
        V2 decoder;
        ASSERT_EQ(decoder.Decode(frame.data(), static_cast<uint32_t>(frame.size())), TlmStatus::Success);
        EXPECT_EQ(decoder.request, request);
        EXPECT_EQ(decoder.id, 0xFFFFFFF0u);
        EXPECT_EQ(decoder.opCode, TlmOpCode::TlmTestOnlyRsp);
        EXPECT_EQ(decoder.payloadLength, 4u);
        EXPECT_EQ(decoder.GetHeaderLength(), 20u);
    }
    // 65535 is the largest payload length the two-byte field holds; the next test starts one above
    // it.
    V1 encoder(false, 7, TlmOpCode::TlmMetricReq, 65535);
    const auto frame = Bytes(encoder);
    V1 decoder;
    ASSERT_EQ(decoder.Decode(frame.data(), static_cast<uint32_t>(frame.size())), TlmStatus::Success);
    EXPECT_EQ(decoder.payloadLength, 65535u);
    EXPECT_EQ(decoder.GetHeaderLength(), 8u);
}

TEST(TlmProtocolCoders, VersionOneRefusesPayloadsItsLengthFieldCannotCarry) {
    LogCapture log(TlmProtLogger());
    // Cut to 16 bits these lengths would become 0, 1 and 0x2345, plausible values that a receiver
    // would then find at odds with the buffer size.
    for (const uint32_t length : {65536u, 65537u, 0x12345u}) {
        V1 encoder(true, 1, TlmOpCode::TlmToServiceMessage, length);
        const auto frame = encoder.Encode();
        ASSERT_FALSE(frame) << length;
        EXPECT_EQ(frame.error(), TlmStatus::InvalidLength);
    }
    EXPECT_TRUE(log.Contains(Level::Error, "too long for a version 1 header"));
    // With the 20-byte header added, this length would wrap to 19 in 32 bits; the bound refuses it
    // before anything is allocated.
    V2 encoder(true, 1, TlmOpCode::TlmToServiceMessage, 0xFFFFFFFF);
    EXPECT_EQ(encoder.Encode().error(), TlmStatus::InvalidLength);
}

TEST(TlmProtocolCoders, RefusesBuffersThatAreNotOneWholeMessage) {
    LogCapture log(TlmProtLogger());
    const uint8_t seven[] = {0x11, 0, 0x14, 0, 5, 0, 0};
    V1 v1;
    EXPECT_EQ(v1.Decode(seven, 0), TlmStatus::InvalidLength);
    EXPECT_TRUE(log.Lines().empty()) << "length 0 is refused without a line";

    EXPECT_EQ(v1.Decode(seven, sizeof seven), TlmStatus::InvalidLength);
    EXPECT_TRUE(log.Contains(Level::Error, "Message length 7 smaller than 8(message header size)"));

    // Eight bytes are enough for a version 1 header, so the low nibble 2 alone causes the refusal.
    const uint8_t version2[] = {0x02, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(v1.Decode(version2, sizeof version2), TlmStatus::InvalidVersion);
    EXPECT_TRUE(log.Contains(Level::Error, "Message version should be 1"));

    // The length field says 1 but two payload bytes follow: 1 + 8 = 9, not 10. The fields are
    // filled before this comparison, which is why they can be checked afterwards.
    const uint8_t longer[] = {0x11, 0, 0x14, 0, 5, 0, 1, 0, 'a', 'b'};
    EXPECT_EQ(v1.Decode(longer, sizeof longer), TlmStatus::InvalidLength);
    EXPECT_TRUE(
        log.Contains(Level::Error, "Message payload 1 + message header size(8 byte) not equal passed buffer size 10"));
    EXPECT_EQ(v1.opCode, TlmOpCode::TlmToMonitorMessage) << "fields keep the header's values";
    EXPECT_EQ(v1.id, 5u);
    EXPECT_EQ(v1.payloadLength, 1u);

    // A version 2 request header with payload length 0 and one byte too many.
    std::vector<uint8_t> v2Frame(21, 0);
    v2Frame[0] = 0x12;
    V2 v2;
    EXPECT_EQ(v2.Decode(v2Frame.data(), 21), TlmStatus::InvalidLength);
    EXPECT_TRUE(
        log.Contains(Level::Error, "Message payload 0 + message header size(20 byte) not equal passed buffer size 21"));
    // This buffer is also too short for version 2, but the version is compared first and decides
    // the status.
    EXPECT_EQ(v2.Decode(seven, sizeof seven), TlmStatus::InvalidVersion);
}

TEST(TlmProtocolCoders, AnyHighNibbleBitMarksARequest) {
    // The high nibble is 2 rather than the 1 that Encode writes; the low nibble still gives
    // version 1.
    const uint8_t bytes[] = {0x21, 0, 1, 0, 0, 0, 0, 0};
    V1 decoder;
    ASSERT_EQ(decoder.Decode(bytes, sizeof bytes), TlmStatus::Success);
    EXPECT_TRUE(decoder.request);
}

TEST(TlmProtocolCoders, FactoriesKnowTwoVersions) {
    EXPECT_EQ(TlmProtocol::CreateProtDecoder(1)->GetHeaderLength(), 8u);
    EXPECT_EQ(TlmProtocol::CreateProtDecoder(2)->GetHeaderLength(), 20u);
    // Versions on both sides of the known range give null rather than falling back to a
    // neighbouring layout.
    EXPECT_EQ(TlmProtocol::CreateProtDecoder(3), nullptr);
    EXPECT_EQ(TlmProtocol::CreateProtDecoder(0), nullptr);
    const auto encoder = TlmProtocol::CreateProtEncoder(1, true, 9, TlmOpCode::TlmHandShakeReq, 2);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->id, 9u);
    EXPECT_EQ(TlmProtocol::CreateProtEncoder(7, true, 9, TlmOpCode::TlmHandShakeReq, 2), nullptr);
}

}  // namespace
}  // namespace telemetry
