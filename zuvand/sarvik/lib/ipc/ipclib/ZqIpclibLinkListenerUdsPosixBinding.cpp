// Binding the endpoint's socket: its path below the endpoint folder, the checks on the folders
// above it (a sticky root-owned parent, a real 0755 folder of this user; as root, another user's
// entry in the folder's place moved aside), the removal of a socket nobody answers on, bind and
// listen. Nothing here accepts a connection.
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"

#include "platform/socket/Socket.h"

namespace sarvik::ipc {

namespace {

constexpr mode_t kEndpointDirectoryMode = 0755;
constexpr mode_t kSocketMode = 0777;
// Tries at making the endpoint folder ours while another user keeps making it first.
constexpr int kFolderRounds = 4;
// What an endpoint folder that belonged to another user is renamed to: its name, this mark, and
// random hexadecimal digits.
constexpr char kForeignFolderMark[] = ".foreign-";

std::string randomSuffix() {
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
}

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

    ZqIpcStatusCode status = makeEndpointFolder(parent, posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        return status;
    }
    status = removeStaleSocket(path, posixStatus);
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

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::makeEndpointFolder(const std::string& folder, unsigned int& posixStatus) {
    // Each round either finds the folder ours or moves another user's out of the way; a user who
    // makes it again between the two steps only costs a round, and a bounded number of them.
    for (int round = 0; round < kFolderRounds; ++round) {
        if (::mkdir(folder.c_str(), kEndpointDirectoryMode) == 0) {
            // Our own new folder: the file-creation mask must not leave it stricter than 0755.
            if (::chmod(folder.c_str(), kEndpointDirectoryMode) != 0) {
                return failWith(posixStatus, errno);
            }
        } else if (errno != EEXIST) {
            return failWith(posixStatus, errno);
        }
        // Inside a world-writable folder anyone may plant a link in our folder's place: look at
        // the entry itself, never where it points.
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) {
            return failWith(posixStatus, errno);
        }
        if (::geteuid() != 0 || info.st_uid == 0) {
            return checkEndpointFolder(folder, info, posixStatus);
        }
        // Root serves here and another user made the entry first (the folder survives a reboot
        // in /var/tmp): it is not used, and it must not keep the endpoint from being served.
        const ZqIpcStatusCode status = moveForeignFolderAside(folder, info.st_uid, posixStatus);
        if (status != ZqIpcStatusCode::Success) {
            return status;
        }
    }
    ZQIPC_TRACE(Listener, "- ep: {}, parent {} is made again by another user.", m_endpoint, folder);
    return invalidPath(posixStatus);
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::checkEndpointFolder(const std::string& folder, const struct stat& info,
                                                                  unsigned int& posixStatus) {
    if (S_ISLNK(info.st_mode)) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is a symbolic link.", m_endpoint, folder);
        return invalidPath(posixStatus);
    }
    if (info.st_uid != ::geteuid()) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not owned by us.", m_endpoint, folder);
        return invalidPath(posixStatus);
    }
    if (!S_ISDIR(info.st_mode)) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not a directory.", m_endpoint, folder);
        return invalidPath(posixStatus);
    }
    if ((info.st_mode & 0777) != kEndpointDirectoryMode) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} has wrong permissions.", m_endpoint, folder);
        return invalidPath(posixStatus);
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::moveForeignFolderAside(const std::string& folder, uid_t owner,
                                                                     unsigned int& posixStatus) {
    // rename acts on the entry, whatever it is (a folder, a file, a link), and never follows a
    // link. The new name is unguessable, so nobody can have a folder waiting under it for ours.
    const std::string aside = folder + kForeignFolderMark + randomSuffix();
    if (::rename(folder.c_str(), aside.c_str()) != 0) {
        const ZqIpcStatusCode status = failWith(posixStatus, errno);
        ZQIPC_WARN(Listener, "ep: {}, {} belongs to user {} and cannot be moved aside: {}", m_endpoint, folder, owner,
                   std::strerror(static_cast<int>(posixStatus)));
        return status;
    }
    ZQIPC_WARN(Listener, "ep: {}, {} belonged to user {}: moved aside to {}, a new one is made", m_endpoint, folder,
               owner, aside);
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
