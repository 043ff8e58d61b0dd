/*
 * Converts between the message header fields held in a coder object and their bytes, for both
 * header versions. One decode routine and one encode routine serve both versions; a Layout passed
 * by the version's class tells them where the id and length fields lie. Decoding checks the buffer
 * and fills the object's fields, while encoding allocates header and payload together and writes
 * only the header. The factories at the end pick the class for a version number.
 */
#include "src/lib/tlmProtocol/TlmProtocolCoders.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "sarvik/base/SourceLocation.h"
#include "src/lib/tlmProtocol/TlmProtLogger.h"

namespace telemetry {
namespace {

// Starts at the last byte, the most significant one: 45 23 gives 0x23, then 0x2345. The result
// does not depend on the host's byte order or on alignment. Size may be at most 4, the width of
// the result.
uint32_t ReadLittleEndian(const uint8_t* bytes, uint32_t size) {
    uint32_t value = 0;
    for (uint32_t i = size; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

void WriteLittleEndian(uint8_t* bytes, uint32_t size, uint32_t value) {
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

constexpr uint32_t kRequestFlag = 0x10;

}  // namespace

TlmProtocol::ProtEncDec::ProtEncDec(bool request, uint32_t id, TlmOpCode opCode, uint32_t payloadLength)
    : request(request), id(id), opCode(opCode), payloadLength(payloadLength) {}

TlmProtocol::ProtEncDec::~ProtEncDec() = default;

TlmStatus TlmProtocol::ProtEncDec::DecodeWith(const Layout& layout, const uint8_t* buffer, uint32_t length) {
    const auto& logger = TlmProtLogger();
    if (length == 0 || buffer == nullptr) {
        return TlmStatus::InvalidLength;
    }
    // The first byte is all this check needs, so it comes before the length check: a short buffer
    // of another version gives InvalidVersion, not InvalidLength.
    if ((buffer[0] & 0x0F) != layout.version) {
        logger->Error(sarvik::SourceLocation::Current(), "Message version should be {}", layout.version);
        return TlmStatus::InvalidVersion;
    }
    if (length < layout.headerLength) {
        logger->Error(sarvik::SourceLocation::Current(), "Message length {} smaller than {}(message header size)",
                      length, layout.headerLength);
        return TlmStatus::InvalidLength;
    }
    request = buffer[0] > 0x0F;
    opCode = static_cast<TlmOpCode>(ReadLittleEndian(buffer + 2, 2));
    id = ReadLittleEndian(buffer + layout.idOffset, layout.idSize);
    payloadLength = ReadLittleEndian(buffer + layout.lengthOffset, layout.lengthSize);
    // The sum is taken in 64 bits so that a huge length field cannot wrap: 0xFFFFFFFF + 20 stays
    // above 32 bits instead of becoming 19. Trailing bytes are refused as well as missing ones.
    if (uint64_t{payloadLength} + layout.headerLength != length) {
        logger->Error(sarvik::SourceLocation::Current(),
                      "Message payload {} + message header size({} byte) not equal passed buffer size {}",
                      payloadLength, layout.headerLength, length);
        return TlmStatus::InvalidLength;
    }
    return TlmStatus::Success;
}

sarvik::expected<TlmProtocol::ProtEncDec::EncodedFrame, TlmStatus> TlmProtocol::ProtEncDec::EncodeWith(
    const Layout& layout) const {
    // The version 2 bound leaves room for the header, so the 32-bit sum for the frame size below
    // cannot wrap: at most 0xFFFFFFEB + 20 = 0xFFFFFFFF.
    const uint64_t maxPayload = layout.lengthSize == 2 ? std::numeric_limits<uint16_t>::max()
                                                       : std::numeric_limits<uint32_t>::max() - layout.headerLength;
    if (payloadLength > maxPayload) {
        TlmProtLogger()->Error(sarvik::SourceLocation::Current(), "Message payload {} too long for a version {} header",
                               payloadLength, layout.version);
        return sarvik::unexpected(TlmStatus::InvalidLength);
    }
    const uint32_t size = payloadLength + layout.headerLength;
    TlmFrameBytes frame(static_cast<uint8_t*>(std::malloc(size)));
    if (!frame) {
        return sarvik::unexpected(TlmStatus::OutOfMemory);
    }
    // malloc leaves the block's contents unspecified; clearing the header makes the reserved bytes
    // go out as zeros.
    std::memset(frame.get(), 0, layout.headerLength);
    frame.get()[0] = static_cast<uint8_t>(request ? kRequestFlag + layout.version : layout.version);
    WriteLittleEndian(frame.get() + 2, 2, static_cast<uint16_t>(opCode));
    // Only idSize bytes are written, so version 1 drops the upper half of the id: 0x12345 is
    // stored as 45 23 and decodes as 0x2345.
    WriteLittleEndian(frame.get() + layout.idOffset, layout.idSize, id);
    WriteLittleEndian(frame.get() + layout.lengthOffset, layout.lengthSize, payloadLength);
    return EncodedFrame{std::move(frame), size};
}

}  // namespace telemetry

namespace telemetry {

std::shared_ptr<TlmProtocol::ProtEncDec> TlmProtocol::CreateProtDecoder(uint32_t version) {
    switch (version) {
        case 1:
            return std::make_shared<ProtEncDecV1>();
        case 2:
            return std::make_shared<ProtEncDecV2>();
        default:
            return nullptr;
    }
}

// The length is only stored here; Encode is what refuses one that the version cannot carry.
std::shared_ptr<TlmProtocol::ProtEncDec> TlmProtocol::CreateProtEncoder(uint32_t version, bool request, uint32_t id,
                                                                        TlmOpCode opCode, uint32_t length) {
    switch (version) {
        case 1:
            return std::make_shared<ProtEncDecV1>(request, id, opCode, length);
        case 2:
            return std::make_shared<ProtEncDecV2>(request, id, opCode, length);
        default:
            return nullptr;
    }
}

}  // namespace telemetry
