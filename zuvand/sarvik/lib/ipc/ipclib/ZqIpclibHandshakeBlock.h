// The 40-byte block each side sends once when a connection becomes a link.
//
// Little-endian, packed:
//   0 status | 4 linkId | 12 linkFlags | 16 streamId | 24 streamFlags | 28 clientVersion
//   | 32 serverVersion | 36 nameLength
// The connecting side's block is followed by the first stream's name and one NUL
// (nameLength = name length + 1); the accepting side's reply is the bare 40 bytes.
//
//   block.encode(out);  // then the name bytes and a NUL on the connecting side
//   ZqIpclibHandshakeBlock reply = ZqIpclibHandshakeBlock::decode(received40Bytes);
#pragma once

#include <cstddef>
#include <cstdint>

namespace sarvik::ipc {

struct ZqIpclibHandshakeBlock {
    static constexpr std::size_t WireSize = 40;
    static constexpr uint32_t ProtocolVersion = 1;

    uint32_t status = 0;
    uint64_t linkId = 0;
    uint32_t linkFlags = 0;
    uint64_t streamId = 0;
    uint32_t streamFlags = 0;
    uint32_t clientVersion = 0;
    uint32_t serverVersion = 0;
    uint32_t nameLength = 0;

    void encode(uint8_t* out) const;
    static ZqIpclibHandshakeBlock decode(const uint8_t* in);

    friend bool operator==(const ZqIpclibHandshakeBlock&, const ZqIpclibHandshakeBlock&) = default;
};

}  // namespace sarvik::ipc
