/*
 * Reduces error numbers to IPC status codes with a single switch that keeps no state and does not
 * read errno itself.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"

#include <cerrno>

namespace sarvik::ipc {

ZqIpcStatusCode posixStatusToIpcStatus(unsigned int posixStatus) {
    // The E constants are ints, so the unsigned number is converted back before matching.
    switch (static_cast<int>(posixStatus)) {
        case 0:
            return ZqIpcStatusCode::Success;
        case EPERM:
        case EACCES:
        case EROFS:
        // A refused connection counts as denied access, while a missing path (ENOENT) gives
        // NotFound.
        case ECONNREFUSED:
            return ZqIpcStatusCode::AccessDenied;
        case ENOENT:
        case ESRCH:
        case ENXIO:
            return ZqIpcStatusCode::NotFound;
        case E2BIG:
        case EINVAL:
            return ZqIpcStatusCode::InvalidParam;
        case ENOMEM:
            return ZqIpcStatusCode::OutOfMemory;
        case EEXIST:
            return ZqIpcStatusCode::AlreadyExists;
        case EPIPE:
            return ZqIpcStatusCode::Abort;
        case EMSGSIZE:
        case ENOBUFS:
            return ZqIpcStatusCode::BufferTooSmall;
        case EPROTOTYPE:
        case ENOPROTOOPT:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
        case EPFNOSUPPORT:
        case EAFNOSUPPORT:
        case EADDRINUSE:
        case EADDRNOTAVAIL:
        case EPROTO:
            return ZqIpcStatusCode::ProtocolError;
        case ETIMEDOUT:
            return ZqIpcStatusCode::Timeout;
        case ENOSYS:
            return ZqIpcStatusCode::FunctionNotFound;
        // EAGAIN has no case and ends here, so callers of non-blocking operations need to test
        // wouldBlock before they map the error.
        default:
            return ZqIpcStatusCode::Unexpected;
    }
}

}  // namespace sarvik::ipc
