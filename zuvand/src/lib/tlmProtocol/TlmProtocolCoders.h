#pragma once
// The two TLM header layouts and their coders. Every TLM message is one header and its payload
// in one IPC message; all fields are little-endian.
//
//   version 1 (8 bytes):  flags|version (1), reserved (1), opcode (2), invoke id (2),
//                         payload length (2)
//   version 2 (20 bytes): flags|version (1), reserved (1), opcode (2), invoke id (4),
//                         reserved (8), payload length (4)
//
// The first byte's low nibble is the version, its high nibble 0x1 for a request and 0x0 for a
// response (any high bit set reads as a request).
//
//   TlmProtocol::ProtEncDecV2 encoder(true, id, TlmOpCode::TlmHandShakeReq, 0);
//   auto frame = encoder.Encode();          // header written, payload area left to the caller
//   TlmProtocol::ProtEncDecV2 decoder;
//   TlmStatus status = decoder.Decode(bytes, size);
//
// One coder per message; not shared between threads.

#include <cstdint>
#include <utility>

#include "sarvik/base/Expected.h"
#include "src/lib/tlmProtocol/TlmProtocol.h"

namespace telemetry {

class TlmProtocol::ProtEncDec {
public:
    static constexpr uint32_t MSG_HEADER_LEN_V1 = 8;
    static constexpr uint32_t MSG_HEADER_LEN_V2 = 20;

    // The frame block (header written, payload area after it) and its size.
    using EncodedFrame = std::pair<TlmFrameBytes, uint32_t>;

    ProtEncDec() = default;
    ProtEncDec(bool request, uint32_t id, TlmOpCode opCode, uint32_t payloadLength);

    // Fills the fields from the header of the buffer; InvalidLength or InvalidVersion with an
    // error line when the buffer is not one whole message of this version. The fields keep what
    // the header says even when its length does not match.
    virtual TlmStatus Decode(const uint8_t* buffer, uint32_t length) = 0;
    // A new frame of header length + payload length bytes with the header written; the payload
    // area is left to the caller. InvalidLength when the header cannot carry the payload length.
    virtual sarvik::expected<EncodedFrame, TlmStatus> Encode() = 0;
    virtual uint32_t GetHeaderLength() const = 0;
    virtual ~ProtEncDec();

    bool request = false;
    uint32_t id = 0;
    TlmOpCode opCode{};
    uint32_t payloadLength = 0;

protected:
    // Where a version keeps its fields.
    struct Layout {
        uint32_t version;
        uint32_t headerLength;
        uint32_t idOffset;
        uint32_t idSize;
        uint32_t lengthOffset;
        uint32_t lengthSize;
    };
    static constexpr Layout kLayoutV1{1, MSG_HEADER_LEN_V1, 4, 2, 6, 2};
    static constexpr Layout kLayoutV2{2, MSG_HEADER_LEN_V2, 4, 4, 16, 4};

    TlmStatus DecodeWith(const Layout& layout, const uint8_t* buffer, uint32_t length);
    sarvik::expected<EncodedFrame, TlmStatus> EncodeWith(const Layout& layout) const;
};

class TlmProtocol::ProtEncDecV1 final : public TlmProtocol::ProtEncDec {
public:
    using ProtEncDec::ProtEncDec;

    TlmStatus Decode(const uint8_t* buffer, uint32_t length) override { return DecodeWith(kLayoutV1, buffer, length); }
    // Ids keep their low 16 bits; a payload of 64 KiB or more gives InvalidLength.
    sarvik::expected<EncodedFrame, TlmStatus> Encode() override { return EncodeWith(kLayoutV1); }
    uint32_t GetHeaderLength() const override { return MSG_HEADER_LEN_V1; }
};

class TlmProtocol::ProtEncDecV2 final : public TlmProtocol::ProtEncDec {
public:
    using ProtEncDec::ProtEncDec;

    TlmStatus Decode(const uint8_t* buffer, uint32_t length) override { return DecodeWith(kLayoutV2, buffer, length); }
    sarvik::expected<EncodedFrame, TlmStatus> Encode() override { return EncodeWith(kLayoutV2); }
    uint32_t GetHeaderLength() const override { return MSG_HEADER_LEN_V2; }
};

}  // namespace telemetry
