// Who is at the other end of a connected Unix-domain socket, as the kernel recorded it when the
// connection was made (SO_PEERCRED): the peer's process id and effective user and group ids.
// Unlike a process id looked up later, these cannot be changed or faked by the peer.
//
//   std::error_code ec;
//   const auto peer = socketPeer(fd, ec);
//   if (ec || peer.uid != 0) { ... refuse the peer ... }
#pragma once

#include <cstdint>
#include <system_error>

namespace platform::process {

struct SocketPeerCredentials {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// The credentials of the peer of the connected socket fd; ec set (and zeros returned) when fd is
// not a connected Unix-domain socket.
SocketPeerCredentials socketPeer(int fd, std::error_code& ec);

}  // namespace platform::process
