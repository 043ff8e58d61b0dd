// The 36-byte header that precedes every message on a link after the handshake.
//
// Little-endian, packed, no padding, no magic, version or checksum:
//   0 type | 4 flags | 8 status | 12 trxFlag | 16 source stream id | 24 destination stream id | 32 size
// `size` payload bytes follow directly; the next header follows the payload. A header with
// trxFlag 1 and every other field 0 is the link-stopped notice.
//
//   uint8_t wire[ZqIpclibMsgHeader::WireSize];
//   header.encode(wire);
//   ZqIpclibMsgHeader back = ZqIpclibMsgHeader::decode(wire);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

namespace sarvik::ipc {

enum class ZqIpclibMsgType : uint32_t {
    None = 0,
    Open = 1,
    OpenAck = 2,
    Close = 3,
    CloseAck = 4,
    Shutdown = 5,
    Msg = 6,
};

std::string_view msgTypeName(ZqIpclibMsgType type);

struct ZqIpclibMsgHeader {
    static constexpr std::size_t WireSize = 36;
    static constexpr uint32_t LinkStoppedTrxFlag = 1;

    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t status = 0;
    uint32_t trxFlag = 0;
    uint64_t srcStreamId = 0;
    uint64_t destStreamId = 0;
    uint32_t size = 0;

    void encode(uint8_t* out) const;
    static ZqIpclibMsgHeader decode(const uint8_t* in);

    bool isLinkStoppedNotice() const { return trxFlag == LinkStoppedTrxFlag; }
    static ZqIpclibMsgHeader linkStoppedNotice();

    friend bool operator==(const ZqIpclibMsgHeader&, const ZqIpclibMsgHeader&) = default;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibMsgType>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibMsgType, &sarvik::ipc::msgTypeName> {};
