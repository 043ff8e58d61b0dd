/*
 * Checks the byte layout of frames and how a reader puts them together from a stream. The encoder
 * and decoder tests compare exact bytes. The reader tests send through one end of a socket pair
 * and call Read on the other, where an empty result means that the frame is not complete yet. The
 * reader keeps its progress between calls, so one reader has to serve the whole stream.
 */
#include "src/lib/vantleConnector/VantleFrame.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "src/lib/vantleConnector/VantleFrameReader.h"
#include "src/lib/vantleConnector/tests/AgentPeer.h"

namespace telemetry {
namespace {

using testing::Bytes;

TEST(VantleFrameTest, RequestIsTheLengthFourAndTypeFifteenHundredFour) {
    EXPECT_EQ(EncodeVantleFrame(VantleMessageType::ConfigRequest, {}),
              (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x05, 0, 0}));
}

TEST(VantleFrameTest, ReplyCarriesTheLengthOfTypeAndPayload) {
    const auto frame = EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes("abc"));
    // Length 7 is four type bytes plus three of payload; 0xDD, 0x05 is 1501, lowest byte first.
    EXPECT_EQ(frame, (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0xDD, 0x05, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(DecodeVantleLength(std::span<const uint8_t, 8>(frame.data(), 8)), 7u);
    EXPECT_EQ(DecodeVantleType(std::span<const uint8_t, 4>(frame.data() + 8, 4)), 1501u);
}

class FrameReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the reading end becomes non-blocking. Without that, a Read with no bytes waiting
        // would hang the test instead of returning empty.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0);
        ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        ::close(m_fds[0]);
        // -1 marks an end that the test has already closed; closing it twice could hit a
        // descriptor reused in the meantime.
        if (m_fds[1] != -1)
            ::close(m_fds[1]);
    }
    void Send(std::span<const uint8_t> bytes) {
        ASSERT_EQ(::send(m_fds[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    std::optional<VantleFrameReader::Outcome> Read() { return m_reader.ReadAvailable(m_os, m_fds[0]); }

    int m_fds[2] = {-1, -1};
    DomainSocketOSInterface m_os;
    VantleFrameReader m_reader;
};

TEST_F(FrameReaderTest, NeverReadsPastTheEndOfAFrame) {
    auto both = EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes("first"));
    const auto second = EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes("second"));
    both.insert(both.end(), second.begin(), second.end());
    Send(both);

    // Both frames are already waiting, yet each call returns one.
    auto first = Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, Bytes("first"));
    auto next = Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload, Bytes("second"));
    EXPECT_FALSE(Read());
}

TEST_F(FrameReaderTest, WaitsForTheRestOfAFrameByteByByte) {
    const auto frame = EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes("payload"));
    // The frame has 8 + 4 + 7 = 19 bytes; the loop sends 18 of them and the last follows
    // separately.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        Send(std::span(frame).subspan(i, 1));
        EXPECT_FALSE(Read()) << "complete after " << i + 1 << " bytes";
    }
    Send(std::span(frame).last(1));
    auto outcome = Read();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, TlmStatus::Success);
    EXPECT_EQ(outcome->payload, Bytes("payload"));
    EXPECT_FALSE(outcome->connectionLost);
}

TEST_F(FrameReaderTest, PeerClosingInsideAFrameIsDisconnected) {
    const auto frame = EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes("payload"));
    // Nine bytes are the whole length and the first byte of the type.
    Send(std::span(frame).first(9));
    // Takes in the nine bytes, so the next call meets the end of the stream with a frame half
    // read.
    EXPECT_FALSE(Read());
    ::close(m_fds[1]);
    m_fds[1] = -1;
    auto outcome = Read();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, TlmStatus::Disconnected);
    EXPECT_TRUE(outcome->connectionLost);
}

}  // namespace
}  // namespace telemetry
