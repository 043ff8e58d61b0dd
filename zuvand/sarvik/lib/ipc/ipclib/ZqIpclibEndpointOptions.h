// Where a library's endpoint sockets live, how long the accepting side waits for a handshake and
// how long an opener waits for the answer to its Open, and how much a peer may make the
// accepting side hold. The defaults are the system's; tests point `socketRoot` at a temporary
// folder, shorten the waits and lower the bounds.
//
//   ZqIpclibEndpointOptions options;
//   options.socketRoot = tempDir + "/zlt-ipclib-";   // sockets at <root><GUID>/socket
//   auto lib = ZqIpclib::makeZqIpclib(options);
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"

namespace sarvik::ipc {

struct ZqIpclibEndpointOptions {
    static constexpr const char* DefaultSocketRoot = "/var/tmp/zlt-ipclib-";

    // The endpoint's socket is socketRoot + upper-case GUID + "/socket"; the folder above the
    // GUID folder (here /var/tmp) must be sticky and owned by root.
    sarvik::PlatformString socketRoot = DefaultSocketRoot;
    // A connection whose handshake has not finished by then is dropped.
    std::chrono::milliseconds handshakeTimeout{5000};
    // Unfinished handshakes, in all and per peer user (the kernel's uid of the connecting
    // process), and the places of the first number only root's peers may take: a connection
    // accepted beyond them is closed at once, so no user's silent connections lock out another's.
    std::size_t maxPendingHandshakes = 64;
    std::size_t maxPendingHandshakesPerUser = 8;
    std::size_t pendingHandshakesKeptForRoot = 8;
    // How long the listener stops accepting when accept fails for lack of descriptors (or for
    // any other lasting reason), instead of trying again at once.
    std::chrono::milliseconds acceptPauseAtDescriptorLimit{250};
    // A stream opened over an existing link gives up (Timeout) when the peer has not answered
    // its Open by then.
    std::chrono::milliseconds openAckTimeout{5000};
    // Streams a peer may keep open on one accepted link, its first stream included; an Open past
    // them is a protocol error that ends the link, as a malformed Open does.
    std::size_t maxStreamsPerLink = 256;
    // Bytes a link may hold queued toward its peer; past them it stops reading that peer until
    // half of them have been written, so a peer that sends and never reads holds no more. The
    // same bound holds what it received and its streams' callbacks have not yet taken.
    std::size_t maxQueuedBytesPerLink = 4 * 1024 * 1024;

    sarvik::PlatformString endpointDirectory(const _GUID& endpoint) const {
        return sarvik::PlatformString(socketRoot + sarvik::GuidToString(endpoint));
    }
    sarvik::PlatformString socketPath(const _GUID& endpoint) const {
        return sarvik::PlatformString(endpointDirectory(endpoint) + "/socket");
    }
};

}  // namespace sarvik::ipc
