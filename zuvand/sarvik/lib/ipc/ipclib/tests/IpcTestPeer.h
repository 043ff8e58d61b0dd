// What the tests and their peer program share: the endpoint, and how the peer is told what to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sarvik/base/Guid.h"

namespace sarvik::ipc::testing {

inline const _GUID kPeerEndpoint{0xC0FFEE01, 0xBEEF, 0x4A11, {0x9A, 0x0B, 0xC1, 0xD2, 0xE3, 0xF4, 0x05, 0x16}};

// Modes of the peer program (argv[1]); argv[2] is the socket root.
//   serve          listen on kPeerEndpoint, accept every stream, echo every message, close on end
//   serve-reject   as serve, but reject every stream not named "alpha" with AccessDenied
//   drop-uid       connect as root, switch to user "nobody", then send a raw handshake for "who"
//   connect        connect and send a raw handshake for "who"; prints "reply <status>", or
//                  "closed unanswered" when the endpoint closes the connection instead
//   serve-check    as serve, and every stream must carry the stress messages below, in order;
//                  at the end of a stream it prints "checked <name> <count> <first bad or -1>"
//   hold           argv[2] is a socket's path, argv[3] a count: keeps that many connections to it
//                  open and silent, opening a new one for each the other side closes; prints
//                  "holding <count>" once they are all open
// The peer prints "ready" once it accepts connections and exits when its standard input closes.

// The stress messages of one stream, which both processes can tell apart without sending any
// bookkeeping: message `seq` of stream `tag` has a size and bytes that follow from the two.
// Most are a few bytes, some a few KiB, a few hundreds of KiB.
inline uint64_t stressMix(uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

inline uint32_t stressSize(uint32_t tag, uint32_t seq) {
    const uint64_t mix = stressMix((uint64_t{tag} << 32) | seq);
    const uint32_t pick = static_cast<uint32_t>(mix % 100);
    const uint32_t spread = static_cast<uint32_t>(mix >> 32);
    if (pick < 4) {
        return 64 * 1024 + spread % (320 * 1024);  // 64 KiB to 384 KiB
    }
    if (pick < 24) {
        return 512 + spread % (16 * 1024);
    }
    return 1 + spread % 48;
}

inline uint8_t stressByte(uint64_t mix, std::size_t i) {
    return static_cast<uint8_t>((mix >> ((i % 8) * 8)) + i);
}

inline std::vector<uint8_t> stressMessage(uint32_t tag, uint32_t seq) {
    const uint64_t mix = stressMix((uint64_t{seq} << 32) | tag);
    std::vector<uint8_t> bytes(stressSize(tag, seq));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = stressByte(mix, i);
    }
    return bytes;
}

inline bool isStressMessage(uint32_t tag, uint32_t seq, const uint8_t* bytes, std::size_t size) {
    if (size != stressSize(tag, seq)) {
        return false;
    }
    const uint64_t mix = stressMix((uint64_t{seq} << 32) | tag);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != stressByte(mix, i)) {
            return false;
        }
    }
    return true;
}

}  // namespace sarvik::ipc::testing
