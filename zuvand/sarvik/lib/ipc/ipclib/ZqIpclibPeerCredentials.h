// Who is at the other end of a connected Unix-domain socket, as the kernel recorded it when the
// connection was made (not looked up later by process id, which may have been reused).
//
//   auto credentials = readPeerCredentials(fd);
//   if (credentials) log(credentials->pid, credentials->uid);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace sarvik::ipc {

struct PeerCredentials {
    uint32_t pid = 0;
    uid_t uid = 0;
};

std::optional<PeerCredentials> readPeerCredentials(int fd);

}  // namespace sarvik::ipc
