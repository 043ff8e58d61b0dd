// The flag enumerations of the IPC library, each used as sarvik::Flags<E> (a 32-bit mask).
//
// The low 16 bits of stream and link flags are local (transport, link choice, control stream);
// the upper 16 bits travel to the peer in the handshake, Open and OpenAck.
//
//   sarvik::Flags<ZqIpclibStreamFlag> flags(ZqIpclibStreamFlag::SharedLink);
//   flags |= ZqIpclibStreamFlag::UnixDomainSocket;          // 0x21, what the telemetry client passes
#pragma once

#include <cstdint>

namespace sarvik::ipc {

// Library flags: stored by init and returned by getFlags; no bit has a meaning inside the library.
enum class ZqIpclibFlag : uint32_t {};

enum class ZqIpclibListenerFlag : uint32_t {
    Unsupported08 = 0x08,
    Unsupported10 = 0x10,
    UnixDomainSocket = 0x20,
};

enum class ZqIpclibStreamFlag : uint32_t {
    SharedLink = 0x01,
    DedicatedLink = 0x02,
    Unsupported04 = 0x04,
    Unsupported08 = 0x08,
    Unsupported10 = 0x10,
    UnixDomainSocket = 0x20,
    ControlStream = 0x8000,
};

enum class ZqIpclibLinkFlag : uint32_t {
    UnixDomainSocket = 0x20,
    AcceptingSide = 0x4000,
    ConnectingSide = 0x8000,
};

enum class ZqIpclibMsgFlag : uint32_t {
    Data = 0x1,
    // In the headers of a block-wise receive, the same bit marks a message's first block.
    FirstBlock = 0x1,
    LastBlock = 0x2,
};

enum class ZqIpclibPeerInfoTrustFlag : uint32_t {
    ProcessId = 0x1,
    UserName = 0x4,
};

// The part of stream and link flags that is exchanged with the peer.
inline constexpr uint32_t kPeerFlagsMask = 0xFFFF0000u;
// The low bits of the stream flags a connecting-side link takes over.
inline constexpr uint32_t kLinkStreamFlagsMask = 0x3Fu;

}  // namespace sarvik::ipc
