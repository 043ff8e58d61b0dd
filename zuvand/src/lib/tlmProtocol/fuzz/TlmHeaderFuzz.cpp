// The TLM header coders of both versions. The first input byte picks the version (odd: 1, even:
// 2); the rest is one received TLM message. A message that decodes is encoded again from the
// decoded fields: the new header equals the received one but for the reserved bytes (written as
// zeros) and a request's flag nibble (written as 0x1), and it decodes to the same fields. The
// same bytes read as fields are encoded and decoded back (a version 1 header keeps the low 16
// bits of the id and refuses a payload length above 16 bits).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "src/lib/tlmProtocol/TlmProtocolCoders.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

using telemetry::TlmOpCode;
using telemetry::TlmProtocol;

struct Fields {
    bool request = false;
    uint32_t id = 0;
    TlmOpCode opCode{};
    uint32_t payloadLength = 0;

    bool operator==(const Fields&) const = default;
};

Fields FieldsOf(const TlmProtocol::ProtEncDec& coder) {
    return Fields{coder.request, coder.id, coder.opCode, coder.payloadLength};
}

uint32_t ReadLittleEndian(const uint8_t* bytes, std::size_t size) {
    uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

void CheckReceived(uint32_t version, const uint8_t* message, std::size_t size) {
    auto decoder = TlmProtocol::CreateProtDecoder(version);
    const auto length = static_cast<uint32_t>(size);
    const TlmStatus status = decoder->Decode(message, length);
    const uint32_t headerLength = decoder->GetHeaderLength();
    if (status != TlmStatus::Success) {
        ZV_FUZZ_CHECK(status == TlmStatus::InvalidLength || status == TlmStatus::InvalidVersion,
                      "a refused message is InvalidLength or InvalidVersion");
        ZV_FUZZ_CHECK(size != 0 || status == TlmStatus::InvalidLength, "an empty message is InvalidLength");
        return;
    }
    ZV_FUZZ_CHECK(size >= headerLength && (message[0] & 0x0F) == version, "only whole messages of the version decode");
    const Fields decoded = FieldsOf(*decoder);
    ZV_FUZZ_CHECK(uint64_t{decoded.payloadLength} + headerLength == size, "header and payload fill the message");
    ZV_FUZZ_CHECK(decoded.request == (message[0] > 0x0F), "any high-nibble bit makes a request");
    ZV_FUZZ_CHECK(decoded.opCode == static_cast<TlmOpCode>(ReadLittleEndian(message + 2, 2)), "opcode at 2");

    auto encoder =
        TlmProtocol::CreateProtEncoder(version, decoded.request, decoded.id, decoded.opCode, decoded.payloadLength);
    auto encoded = encoder->Encode();
    ZV_FUZZ_CHECK(encoded.has_value(), "a decoded header encodes");
    auto& [frame, frameSize] = encoded.value();
    ZV_FUZZ_CHECK(frameSize == size, "the encoded frame has the received size");
    std::memcpy(frame.get() + headerLength, message + headerLength, size - headerLength);

    std::vector<uint8_t> expected(message, message + size);
    expected[0] = static_cast<uint8_t>((decoded.request ? 0x10 : 0x00) | version);
    expected[1] = 0;
    if (version == 2)
        std::memset(expected.data() + 8, 0, 8);
    ZV_FUZZ_CHECK(std::memcmp(frame.get(), expected.data(), size) == 0,
                  "encode(decode(b)) is b with reserved bytes zeroed");

    auto again = TlmProtocol::CreateProtDecoder(version);
    ZV_FUZZ_CHECK(again->Decode(frame.get(), frameSize) == TlmStatus::Success, "the re-encoded frame decodes");
    ZV_FUZZ_CHECK(FieldsOf(*again) == decoded, "decode(encode(decode(b))) == decode(b)");
}

void CheckEncoded(uint32_t version, const uint8_t* bytes, std::size_t size) {
    if (size < 11)
        return;
    Fields fields{(bytes[0] & 1) != 0, ReadLittleEndian(bytes + 1, 4),
                  static_cast<TlmOpCode>(ReadLittleEndian(bytes + 5, 2)),
                  ReadLittleEndian(bytes + 7, 4) % (1u << 17)};  // beyond 16 bits, yet quick to allocate
    auto encoder =
        TlmProtocol::CreateProtEncoder(version, fields.request, fields.id, fields.opCode, fields.payloadLength);
    auto encoded = encoder->Encode();
    if (version == 1 && fields.payloadLength > 0xFFFF) {
        ZV_FUZZ_CHECK(!encoded.has_value() && encoded.error() == TlmStatus::InvalidLength,
                      "a version 1 header refuses a payload length above 16 bits");
        return;
    }
    ZV_FUZZ_CHECK(encoded.has_value(), "fields within the header's ranges encode");
    auto& [frame, frameSize] = encoded.value();
    std::memset(frame.get() + encoder->GetHeaderLength(), 0xA5, frameSize - encoder->GetHeaderLength());
    auto decoder = TlmProtocol::CreateProtDecoder(version);
    ZV_FUZZ_CHECK(decoder->Decode(frame.get(), frameSize) == TlmStatus::Success, "an encoded frame decodes");
    if (version == 1)
        fields.id &= 0xFFFF;
    ZV_FUZZ_CHECK(FieldsOf(*decoder) == fields, "decode(encode(x)) == x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0 || size > UINT32_MAX)
        return 0;
    const uint32_t version = (data[0] & 1) != 0 ? 1 : 2;
    CheckReceived(version, data + 1, size - 1);
    CheckEncoded(version, data + 1, size - 1);
    return 0;
}
