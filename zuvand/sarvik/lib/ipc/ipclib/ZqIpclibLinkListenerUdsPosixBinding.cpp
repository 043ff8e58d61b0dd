// Binding the endpoint's socket: its path below the endpoint folder, the checks on the folders
// above it (a sticky root-owned parent, a real 0755 folder of this user), the removal of a socket
// nobody answers on, bind and listen. Nothing here accepts a connection.
//
// The folders are looked at through the road to what other users own: the endpoint folder sits
// in a world-writable place, where anyone may make its name first, put a link there, or make it
// again as soon as it is moved. So root wins no race there: it binds the socket in a folder of
// its own under a name nobody can guess and swaps that folder into place in one step, whatever
// is there; what came out is moved aside.
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"

#include <fcntl.h>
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
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"

namespace sarvik::ipc {

namespace {

using platform::userfiles::Folder;
using platform::userfiles::Refusal;

constexpr mode_t kEndpointDirectoryMode = 0755;
constexpr mode_t kSocketMode = 0777;
// Where root binds before the swap: shorter than any endpoint folder's name, so the socket's path
// there is never longer than its final one.
constexpr char kMadeFolderPrefix[] = ".zlt-ipclib-";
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

// A refusal of the road (a link, another mount) is a path that must not be used; the system's
// own errors keep their number.
ZqIpcStatusCode failWith(unsigned int& posixStatus, const std::error_code& error) {
    if (platform::userfiles::isRefusal(error)) {
        return invalidPath(posixStatus);
    }
    return failWith(posixStatus, error.value());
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
    const int fd = platform::socket::openStreamSocket(/*nonBlocking=*/false);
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

    std::error_code error;
    const auto above = Folder::open(grandparent, error);
    if (!above) {
        return failWith(posixStatus, error);
    }
    struct stat info {};
    if (::fstat(above->descriptor(), &info) != 0) {
        return failWith(posixStatus, errno);
    }
    if ((info.st_mode & S_ISVTX) == 0 || info.st_uid != 0) {
        ZQIPC_TRACE(Listener, "- ep: {}, grandparent directory {} is not a sticky root-owned directory.", m_endpoint,
                    grandparent);
        return invalidPath(posixStatus);
    }

    const std::string name = parent.substr(grandparent.size() + 1);
    std::string boundIn;
    ZqIpcStatusCode status = makeEndpointFolder(*above, name, boundIn, posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        return status;
    }
    const std::string socketPath = grandparent + "/" + boundIn + path.substr(parent.size());
    status = bindEndpointSocket(socketPath, posixStatus);
    if (status == ZqIpcStatusCode::Success && boundIn != name) {
        status = placeEndpointFolder(*above, boundIn, name, posixStatus);
    }
    if (status != ZqIpcStatusCode::Success && boundIn != name) {
        above->removeTree(boundIn, [](const std::string&, const std::error_code&) {});
    }
    if (status == ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, status);
    }
    return status;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::bindEndpointSocket(const std::string& path, unsigned int& posixStatus) {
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
    // mode is set on the file instead of clearing the process-wide creation mask; the folder is
    // ours and only we can change what is in it.
    if (::chmod(path.c_str(), kSocketMode) != 0) {
        status = failWith(posixStatus, errno);
        ::unlink(path.c_str());
        return status;
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::makeEndpointFolder(const Folder& above, const std::string& name,
                                                                 std::string& boundIn, unsigned int& posixStatus) {
    boundIn = name;
    uid_t owner = 0;
    ZqIpcStatusCode status = checkEndpointFolder(above, name, owner, posixStatus);
    if (status == ZqIpcStatusCode::Success) {
        return status;
    }
    const bool absent = status == ZqIpcStatusCode::NotFound;
    std::error_code error;
    if (::geteuid() == 0 && (absent || owner != 0)) {
        // Whatever is there, or is made there meanwhile, is swapped out once the socket is bound.
        if (!above.makeUnguessableFolder(kMadeFolderPrefix, kEndpointDirectoryMode, boundIn, error)) {
            return failWith(posixStatus, error);
        }
        return ZqIpcStatusCode::Success;
    }
    if (!absent) {
        return status;
    }
    // Made with its exact mode on what was made, whatever the creation mask; a user who makes the
    // name first keeps it, and the check below says so.
    if (above.makeFolder(name, kEndpointDirectoryMode, error)) {
        return ZqIpcStatusCode::Success;
    }
    if (error != std::errc::file_exists) {
        return failWith(posixStatus, error);
    }
    status = checkEndpointFolder(above, name, owner, posixStatus);
    return status == ZqIpcStatusCode::NotFound ? invalidPath(posixStatus) : status;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::checkEndpointFolder(const Folder& above, const std::string& name,
                                                                  uid_t& owner, unsigned int& posixStatus) {
    // Opened through the road, a link or a mount in the folder's place is never entered; the owner
    // of a link or a file there is read from the entry itself.
    std::error_code error;
    const auto folder = above.folder(name, error);
    const std::string path = above.path() + "/" + name;
    struct stat info {};
    if (!folder) {
        if (error == std::errc::no_such_file_or_directory) {
            posixStatus = ENOENT;
            return ZqIpcStatusCode::NotFound;
        }
        const bool entryKnown =
            (error == Refusal::symbolicLink || error == std::errc::not_a_directory || error == Refusal::notFolder) &&
            ::fstatat(above.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        owner = entryKnown ? info.st_uid : uid_t(-1);
        if (owner != ::geteuid()) {
            ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not owned by us.", m_endpoint, path);
        } else if (S_ISLNK(info.st_mode)) {
            ZQIPC_TRACE(Listener, "- ep: {}, parent {} is a symbolic link.", m_endpoint, path);
        } else {
            ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not a directory.", m_endpoint, path);
        }
        return invalidPath(posixStatus);
    }
    if (::fstat(folder->descriptor(), &info) != 0) {
        return failWith(posixStatus, errno);
    }
    owner = info.st_uid;
    if (info.st_uid != ::geteuid()) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} is not owned by us.", m_endpoint, path);
        return invalidPath(posixStatus);
    }
    if ((info.st_mode & 0777) != kEndpointDirectoryMode) {
        ZQIPC_TRACE(Listener, "- ep: {}, parent {} has wrong permissions.", m_endpoint, path);
        return invalidPath(posixStatus);
    }
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::placeEndpointFolder(const Folder& above, const std::string& made,
                                                                  const std::string& name, unsigned int& posixStatus) {
    bool displaced = false;
    if (const auto error = above.putInPlace(made, name, displaced)) {
        ZQIPC_WARN(Listener, "ep: {}, {}/{} cannot be put in place: {}", m_endpoint, above.path(), name,
                   error.message());
        return failWith(posixStatus, error);
    }
    if (displaced) {
        moveForeignFolderAside(above, made, name);
    }
    return ZqIpcStatusCode::Success;
}

void ZqIpclibLinkListenerUdsPosix::moveForeignFolderAside(const Folder& above, const std::string& displaced,
                                                          const std::string& name) {
    // What came out of the endpoint folder's place is left untouched (a link is not followed), at
    // an unguessable name of its own.
    const std::string path = above.path() + "/" + name;
    struct stat info {};
    const uid_t owner =
        ::fstatat(above.descriptor(), displaced.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? info.st_uid : uid_t(-1);
    const std::string aside = name + kForeignFolderMark + randomSuffix();
    if (const auto error = above.rename(displaced, aside)) {
        ZQIPC_WARN(Listener, "ep: {}, {} belonged to user {} and cannot be moved aside: {}", m_endpoint, path, owner,
                   error.message());
        return;
    }
    ZQIPC_WARN(Listener, "ep: {}, {} belonged to user {}: moved aside to {}/{}, a new one is made", m_endpoint, path,
               owner, above.path(), aside);
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::removeStaleSocket(const sarvik::PlatformString& path,
                                                                unsigned int& posixStatus) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return ZqIpcStatusCode::Success;  // nothing there, or not ours to remove: bind decides
    }
    const sarvik::unique_fd probe(platform::socket::openStreamSocket(/*nonBlocking=*/true));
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
