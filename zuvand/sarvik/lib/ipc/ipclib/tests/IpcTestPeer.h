// What the tests and their peer program share: the endpoint, and how the peer is told what to do.
#pragma once

#include "sarvik/base/Guid.h"

namespace sarvik::ipc::testing {

inline const _GUID kPeerEndpoint{0xC0FFEE01, 0xBEEF, 0x4A11, {0x9A, 0x0B, 0xC1, 0xD2, 0xE3, 0xF4, 0x05, 0x16}};

// Modes of the peer program (argv[1]); argv[2] is the socket root.
//   serve          listen on kPeerEndpoint, accept every stream, echo every message, close on end
//   serve-reject   as serve, but reject every stream not named "alpha" with AccessDenied
//   drop-uid       connect as root, switch to user "nobody", then send a raw handshake for "who"
// The peer prints "ready" once it accepts connections and exits when its standard input closes.

}  // namespace sarvik::ipc::testing
