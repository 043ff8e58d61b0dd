/*
 * Writes and reads the agent's frame header byte by byte, lowest byte first, so the layout does
 * not depend on the machine's byte order.
 */
#include "src/lib/vantleConnector/VantleFrame.h"

namespace telemetry {
namespace {

template <typename Number>
void AppendLittleEndian(std::vector<uint8_t>& out, Number value) {
    for (std::size_t i = 0; i < sizeof(Number); ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <typename Number>
Number ReadLittleEndian(std::span<const uint8_t> bytes) {
    Number value = 0;
    // Widened before the shift, since a byte promoted to int cannot be shifted by 32 bits or more.
    for (std::size_t i = 0; i < sizeof(Number); ++i)
        value |= static_cast<Number>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace

std::vector<uint8_t> EncodeVantleFrame(uint32_t type, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame;
    frame.reserve(kVantleHeaderSize + payload.size());
    // The length counts the type but not itself: an empty payload gives 4 in a 12-byte frame.
    AppendLittleEndian<uint64_t>(frame, kVantleTypeSize + payload.size());
    AppendLittleEndian<uint32_t>(frame, type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

uint64_t DecodeVantleLength(std::span<const uint8_t, kVantleLengthSize> bytes) {
    return ReadLittleEndian<uint64_t>(bytes);
}

uint32_t DecodeVantleType(std::span<const uint8_t, kVantleTypeSize> bytes) {
    return ReadLittleEndian<uint32_t>(bytes);
}

}  // namespace telemetry
