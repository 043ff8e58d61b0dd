#include "platform/process/SocketPeer.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::process {

SocketPeerCredentials socketPeer(int fd, std::error_code& ec) {
    ec.clear();
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        ec.assign(errno, std::generic_category());
        return {};
    }
    // A socket that was never connected answers pid 0 and the overflow ids.
    if (length != sizeof(credentials) || credentials.pid == 0) {
        ec = std::make_error_code(std::errc::not_connected);
        return {};
    }
    return {static_cast<std::uint32_t>(credentials.pid), credentials.uid, credentials.gid};
}

}  // namespace platform::process
