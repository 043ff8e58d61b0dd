// The one table that turns an operating-system error number into an IPC status code.
//
// Every IPC operation that calls the platform returns a ZqIpcStatusCode and hands the raw errno
// back through an `unsigned int& posixStatus` out-parameter; this is the mapping between the two.
// Errors are matched by name (EACCES, ECONNREFUSED, ...), never by number.
//
//   if (::connect(fd, addr, len) != 0) { posixStatus = errno; return posixStatusToIpcStatus(errno); }
#pragma once

#include <cerrno>

#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"

namespace sarvik::ipc {

ZqIpcStatusCode posixStatusToIpcStatus(unsigned int posixStatus);

// True for the error of a non-blocking call that would have had to wait: not a failure, the
// caller waits for the next readable or writable event.
inline bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace sarvik::ipc
