/*
 * Asks the kernel through SO_PEERCRED who connected the socket, and yields nothing when the call
 * fails, the answer has another size or the process id is not positive.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibPeerCredentials.h"

#include <sys/socket.h>

namespace sarvik::ipc {

std::optional<PeerCredentials> readPeerCredentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (fd == -1 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials) || credentials.pid <= 0) {
        return std::nullopt;
    }
    return PeerCredentials{static_cast<uint32_t>(credentials.pid), credentials.uid};
}

}  // namespace sarvik::ipc
