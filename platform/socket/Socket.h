// Unix-domain socket calls with the two properties every caller here wants and the platform
// spells differently: descriptors that do not leak into programs the process starts (closed
// across exec from the moment they exist, with no window for a concurrent fork), and sends
// that report a peer that has gone as EPIPE instead of raising SIGPIPE. It also tells a local
// socket from a descriptor handed over by a peer.
//
//   int fd = platform::socket::openStreamSocket(/*nonBlocking=*/false);
//   int connection = platform::socket::acceptConnection(listening, nullptr, nullptr);
//   ssize_t n = platform::socket::sendNoSignal(fd, data, size, MSG_DONTWAIT);
//
// Every call answers like the system call it wraps: -1 with errno set on failure. The caller
// owns every descriptor returned.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace platform::socket {

// A new AF_UNIX stream socket, closed across exec; non-blocking when asked.
int openStreamSocket(bool nonBlocking);

// The next connection on the listening socket, closed across exec. address and length may be
// null, as for accept(2).
int acceptConnection(int listening, sockaddr* address, socklen_t* length);

// Whether fd is a socket of the local (AF_UNIX) domain, of any type; false for every other
// descriptor and on failure.
bool isLocalSocket(int fd);

// send(2) and sendmsg(2) that never raise SIGPIPE; flags are added to the call's own.
ssize_t sendNoSignal(int fd, const void* data, std::size_t size, int flags);
ssize_t sendMessageNoSignal(int fd, const msghdr* message, int flags);

}  // namespace platform::socket
