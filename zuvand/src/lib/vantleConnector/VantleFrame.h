#pragma once
// The frames on the device agent's socket, all integers little-endian, no padding: an 8-byte
// length of what follows, a 4-byte message type, then the payload (length - 4 bytes). The
// transport sends one request frame with no payload; the agent answers with a configuration
// reply whose payload is its configuration text.
//
//   std::vector<uint8_t> request = EncodeVantleFrame(VantleMessageType::ConfigRequest, {});  // 12 bytes
//   std::vector<uint8_t> reply = EncodeVantleFrame(VantleMessageType::ConfigReply, document);

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telemetry {

enum class VantleMessageType : uint32_t {
    ConfigReply = 1501,
    ConfigRequest = 1504,
};

inline constexpr std::size_t kVantleLengthSize = 8;
inline constexpr std::size_t kVantleTypeSize = 4;
inline constexpr std::size_t kVantleHeaderSize = kVantleLengthSize + kVantleTypeSize;
// The largest announced length accepted from the agent; a configuration document is far smaller.
inline constexpr uint64_t kVantleMaxFrameLength = 16u * 1024u * 1024u;

std::vector<uint8_t> EncodeVantleFrame(uint32_t type, std::span<const uint8_t> payload);
inline std::vector<uint8_t> EncodeVantleFrame(VantleMessageType type, std::span<const uint8_t> payload) {
    return EncodeVantleFrame(static_cast<uint32_t>(type), payload);
}

uint64_t DecodeVantleLength(std::span<const uint8_t, kVantleLengthSize> bytes);
uint32_t DecodeVantleType(std::span<const uint8_t, kVantleTypeSize> bytes);

}  // namespace telemetry
