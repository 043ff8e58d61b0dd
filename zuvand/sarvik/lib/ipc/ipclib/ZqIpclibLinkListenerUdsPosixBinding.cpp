// Binding the endpoint's socket: its path below the endpoint folder, the checks on the folders
// above it (a sticky root-owned parent, a real 0755 folder of this user), the removal of a
// socket nobody answers on, bind and listen. Nothing here accepts a connection.
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"

#include "platform/socket/Socket.h"

namespace sarvik::ipc {

namespace {

constexpr mode_t kEndpointDirectoryMode = 0755;
constexpr mode_t kSocketMode = 0777;

ZqIpcStatusCode failWith(unsigned int& posixStatus, int error) {
    posixStatus = static_cast<unsigned int>(error);
    return posixStatusToIpcStatus(posixStatus);
}

ZqIpcStatusCode invalidPath(unsigned int& posixStatus) {
    posixStatus = EINVAL;
    return ZqIpcStatusCode::Unexpected;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::openListeningSocket(unsigned int& posixStatus) {
    const sarvik::PlatformString path = m_options.socketPath(m_endpoint);
    const int fd = platform::socket::OpenStreamSocket(/*nonBlocking=*/false);
    if (fd == -1) {
        return failWith(posixStatus, errno);
    }
    m_listeningSocket = sarvik::shared_fd(fd);
    ZqIpcStatusCode status = safeBindUnixDomainSocket(path, posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        return status;
    }
    if (::listen(fd, ListenBacklog) != 0) {
        status = failWith(posixStatus, errno);
        ZQIPC_TRACE(Listener, "- ep {}, failed to listen connection.", m_endpoint);
        return status;
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::safeBindUnixDomainSocket(const sarvik::PlatformString& path,
                                                                       unsigned int& posixStatus) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    posixStatus = 0;
    if (path.empty() || path.size() >= MaxSocketPathLength) {
        return invalidPath(posixStatus);
    }
    const std::string parent = parentOf(path);
    const std::string grandparent = parentOf(parent);
    if (parent.empty() || grandparent.empty()) {
        return invalidPath(posixStatus);
    }

    struct stat info {};
    if (::stat(grandparent.c_str(), &info) != 0) {
        return failWith(posixStatus, errno);
    }
    if ((info.st_mode & S_ISVTX) == 0 || info.st_uid != 0) {
        ZQIPC_TRACE(Listener, "- ep: {}, grandparent directory {} is not a sticky root-owned directory.", m_endpoint,
                    grandparent);
        return invalidPath(posixStatus);
    }

    if (::mkdir(parent.c_str(), kEndpointDirectoryMode) == 0) {
        // Our own new folder: the file-creation mask must not leave it stricter than 0755.
        if (::chmod(parent.c_str(), kEndpointDirectoryMode) != 0) {
            return failWith(posixStatus, errno);
        }
    } else if (errno != EEXIST) {
        return failWith(posixStatus, errno);
    }

    // Inside a world-writable folder anyone may plant a link in our folder's place: look at
    // the entry itself, never where it points.
    if (::lstat(parent.c_str(), &info) != 0) {
        return failWith(posixStatus, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is a symbolic link.", m_endpoint, parent);
        return invalidPath(posixStatus);
    }
    if (info.st_uid != ::geteuid()) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not owned by us.", m_endpoint, parent);
        return invalidPath(posixStatus);
    }
    if (!S_ISDIR(info.st_mode)) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not a directory.", m_endpoint, parent);
        return invalidPath(posixStatus);
    }
    if ((info.st_mode & 0777) != kEndpointDirectoryMode) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} has wrong permissions.", m_endpoint, parent);
        return invalidPath(posixStatus);
    }

    ZqIpcStatusCode status = removeStaleSocket(path, posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        return status;
    }
    const sockaddr_un address = unixAddress(path);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (::bind(m_listeningSocket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        status = failWith(posixStatus, errno);
        ZQIPC_TRACE(Listener, "- ep: {}, errno on bind socket {}.", m_endpoint, posixStatus);
        return status;
    }
    // Any local user may connect; who may use a connection is decided in the handshake. The
    // mode is set on the file instead of clearing the process-wide creation mask.
    if (::chmod(path.c_str(), kSocketMode) != 0) {
        status = failWith(posixStatus, errno);
        ::unlink(path.c_str());
        return status;
    }
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::removeStaleSocket(const sarvik::PlatformString& path,
                                                                unsigned int& posixStatus) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return ZqIpcStatusCode::Success;  // nothing there, or not ours to remove: bind decides
    }
    const sarvik::unique_fd probe(platform::socket::OpenStreamSocket(/*nonBlocking=*/true));
    if (!probe) {
        return failWith(posixStatus, errno);
    }
    const sockaddr_un address = unixAddress(path);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EAGAIN ||
        errno == EINPROGRESS) {
        ZQIPC_TRACE(Listener, "- ep: {}, a listener is alive on {}.", m_endpoint, path);
        posixStatus = EADDRINUSE;
        return ZqIpcStatusCode::AlreadyExists;
    }
    if (errno == ECONNREFUSED) {
        ::unlink(path.c_str());
    }
    return ZqIpcStatusCode::Success;
}

}  // namespace sarvik::ipc
