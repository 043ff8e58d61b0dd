// Linux gives both properties per call: SOCK_CLOEXEC at creation and accept, MSG_NOSIGNAL per
// send, so no process-wide SIGPIPE setting is touched; a socket tells its domain (SO_DOMAIN).
#include "platform/socket/Socket.h"

namespace platform::socket {

int openStreamSocket(bool nonBlocking) {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

int acceptConnection(int listening, sockaddr* address, socklen_t* length) {
    return ::accept4(listening, address, length, SOCK_CLOEXEC);
}

bool isLocalSocket(int fd) {
    int domain = 0;
    socklen_t length = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

ssize_t sendNoSignal(int fd, const void* data, std::size_t size, int flags) {
    return ::send(fd, data, size, flags | MSG_NOSIGNAL);
}

ssize_t sendMessageNoSignal(int fd, const msghdr* message, int flags) {
    return ::sendmsg(fd, message, flags | MSG_NOSIGNAL);
}

}  // namespace platform::socket
