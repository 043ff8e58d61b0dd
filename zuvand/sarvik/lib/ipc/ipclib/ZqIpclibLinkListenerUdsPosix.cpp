#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkHandshakeUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibPeerProcess.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibSocketWaitTask.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

#include "platform/socket/Socket.h"

namespace sarvik::ipc {

namespace {

constexpr mode_t kEndpointDirectoryMode = 0755;
constexpr mode_t kSocketMode = 0777;
constexpr int kLingerSeconds = 2;
// What the accepting side records about a peer whose credentials it read.
constexpr uint32_t kAcceptedPeerTrust = static_cast<uint32_t>(ZqIpclibPeerInfoTrustFlag::ProcessId) |
                                        static_cast<uint32_t>(ZqIpclibPeerInfoTrustFlag::UserName);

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

ZqIpclibLinkListenerUdsPosix::ZqIpclibLinkListenerUdsPosix(const _GUID& endpoint,
                                                           sarvik::Flags<ZqIpclibListenerFlag> flags,
                                                           const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                                                           StreamFunction streamFunction, LinkOpenedCallback linkOpened,
                                                           LinkClosedCallback linkClosed,
                                                           ZqIpclibEndpointOptions options)
    : ZqIpclibLinkListener(endpoint, flags, executor, std::move(streamFunction), std::move(linkOpened),
                           std::move(linkClosed)),
      m_options(std::move(options)) {
    ZQIPC_TRACE(Listener, "- ep: {}", m_endpoint);
}

ZqIpclibLinkListenerUdsPosix::~ZqIpclibLinkListenerUdsPosix() {
    ZQIPC_TRACE(Listener, "- ep: {}", m_endpoint);
    unsigned int posixStatus = 0;
    stop(posixStatus);
    m_acceptTask.Reset();
}

std::string ZqIpclibLinkListenerUdsPosix::guidToString(const _GUID& guid) {
    return sarvik::GuidToString(guid);
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::posixStatusToIpcStatus(unsigned int posixStatus) {
    return sarvik::ipc::posixStatusToIpcStatus(posixStatus);
}

void ZqIpclibLinkListenerUdsPosix::configureUnixSocket(const sarvik::shared_fd& socket) {
    const int fd = socket.get();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const linger lingerOption{1, kLingerSeconds};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption));
}

std::size_t ZqIpclibLinkListenerUdsPosix::getPendingHandshakeCount() const {
    std::shared_lock lock(m_mutex);
    return m_handshakes.size();
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::start(unsigned int& posixStatus, _ZqIpclibListenerEx*) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    const sarvik::PlatformString path = m_options.socketPath(m_endpoint);
    const int fd = platform::socket::OpenStreamSocket(/*nonBlocking=*/false);
    if (fd == -1) {
        const ZqIpcStatusCode status = failWith(posixStatus, errno);
        ZQIPC_TRACE(Listener, "< ep: {}, posix error: {}, status: {}", m_endpoint, posixStatus, status);
        return status;
    }
    Lock lock(m_mutex);
    m_listeningSocket = sarvik::shared_fd(fd);

    ZqIpcStatusCode status = safeBindUnixDomainSocket(path, posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "< ep: {}, posix error: {}, status: {}", m_endpoint, posixStatus, status);
        return status;
    }
    if (::listen(fd, ListenBacklog) != 0) {
        status = failWith(posixStatus, errno);
        ZQIPC_TRACE(Listener, "- ep {}, failed to listen connection.", m_endpoint);
        ZQIPC_TRACE(Listener, "< ep: {}, posix error: {}, status: {}", m_endpoint, posixStatus, status);
        return status;
    }
    auto executor = m_executor.lock();
    if (!executor) {
        return ZqIpcStatusCode::InvalidState;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    m_acceptTask =
        makeSocketWaitTask(executor, m_listeningSocket, SocketEvent::Readable, [weakSelf = weak_from_this()] {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            self->acceptRemoteConnection();
            std::shared_lock rearmLock(self->m_mutex);
            if (self->m_accepting) {
                self->m_acceptTask.Start();
            }
        });
    m_accepting = true;
    m_acceptTask.Start();
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, ZqIpcStatusCode::Success);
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

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::stop(unsigned int&) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    std::list<PendingHandshake> dropped;
    sarvik::task::WaitTask acceptTask;
    sarvik::shared_fd listeningSocket;
    {
        Lock lock(m_mutex);
        m_accepting = false;
        m_acceptTask.Stop();
        acceptTask = std::move(m_acceptTask);
        listeningSocket = std::move(m_listeningSocket);
        dropped.swap(m_handshakes);
    }
    // Closing the task waits for an accept in progress and takes the descriptor out of the
    // reactor; then the socket closes here, not whenever the last holder of this listener lets
    // go of it, and a new listener may bind the endpoint at once.
    acceptTask.Reset();
    listeningSocket = sarvik::shared_fd();
    for (auto& pending : dropped) {
        if (pending.handedOver) {
            forgetHandedOverLink(pending.handshake);
        }
    }
    dropped.clear();
    {
        Lock lock(m_mutex);
        waitForOtherDeciders(lock);
    }
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::accepting(unsigned int& posixStatus) {
    posixStatus = 0;
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::acceptRemoteConnection() {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    int listening = -1;
    {
        std::shared_lock lock(m_mutex);
        listening = m_accepting ? m_listeningSocket.get() : -1;
    }
    const int fd = listening == -1 ? -1 : platform::socket::AcceptConnection(listening, nullptr, nullptr);
    if (fd == -1) {
        ZQIPC_TRACE(Listener, "- ep: {}, accept failed: {}", m_endpoint, std::strerror(errno));
        return ZqIpcStatusCode::Unexpected;
    }
    sarvik::shared_fd socket(fd);
    configureUnixSocket(socket);
    ZQIPC_TRACE(Listener, "- ep: {}, socket: {} create handshake to exchange info", m_endpoint, fd);
    // Held at once: the later checks of the peer must see the process that connected.
    auto peerProcess = holdPeerProcess(socket, m_endpoint);

    auto executor = m_executor.lock();
    if (!executor) {
        return ZqIpcStatusCode::InvalidState;
    }
    const auto weakSelf = weak_from_this();
    auto handshake = ZqIpclibLinkHandshakeUdsPosix::makeAccepting(
        m_endpoint, executor, socket,
        [weakSelf](std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> shake) {
            if (auto self = weakSelf.lock())
                self->onRemoteInfoRecv(shake);
        },
        [weakSelf](std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> shake) {
            if (auto self = weakSelf.lock())
                self->onRemoteConnectionAbort(shake);
        },
        [weakSelf](std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> shake) {
            if (auto self = weakSelf.lock())
                self->onRemoteConnectionComplete(shake);
        });
    const ZqIpclibLinkHandshakeUdsPosix* key = handshake.get();
    PendingHandshake pending{handshake,
                             sarvik::task::CreateTimerTask(executor,
                                                           [weakSelf, key] {
                                                               if (auto self = weakSelf.lock())
                                                                   self->onHandshakeExpired(key);
                                                           }),
                             std::move(peerProcess)};
    {
        Lock lock(m_mutex);
        if (!m_accepting) {
            return ZqIpcStatusCode::InvalidState;  // stopped while this connection was accepted
        }
        if (m_handshakes.size() >= m_options.maxPendingHandshakes) {
            // Silent clients must not pile up descriptors: this connection is closed unanswered.
            ZQIPC_TRACE(Listener, "- ep: {}, {} handshakes in progress, socket {} refused", m_endpoint,
                        m_handshakes.size(), fd);
            lock.unlock();
            return ZqIpcStatusCode::BufferTooSmall;
        }
        pending.deadline.Start(std::chrono::duration_cast<std::chrono::nanoseconds>(m_options.handshakeTimeout),
                               std::chrono::nanoseconds(0));
        m_handshakes.push_back(std::move(pending));
    }
    handshake->listenHandshakeMsg();
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

void ZqIpclibLinkListenerUdsPosix::onRemoteInfoRecv(const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    ZQIPC_TRACE(Listener, "- ep: {}, receive peer linkID: {:#x}, streamID: {:#x} streamName: {}", m_endpoint,
                handshake->getPeerLinkId(), handshake->getPeerStreamId(), handshake->getPeerName());
    // The entry keeps the handshake, and the deadline leaves it alone, until the owner decided
    // and the reply is out: the owner's checks may take longer than a peer may take to send.
    std::shared_ptr<const platform::process::ProcessHandle> peerProcess;
    {
        Lock lock(m_mutex);
        PendingHandshake* pending = findPending(handshake.get(), lock);
        if (pending == nullptr) {
            ZQIPC_TRACE(Listener, "< ep: {}, handshake dropped before the decision", m_endpoint);
            return;
        }
        pending->deciding = true;
        peerProcess = pending->peerProcess;
        m_deciders.push_back(std::this_thread::get_id());
    }
    // stop waits for this decision and what follows it, so no owner callback outlives stop.
    struct DeciderEnd {
        ZqIpclibLinkListenerUdsPosix& listener;
        ~DeciderEnd() {
            {
                Lock lock(listener.m_mutex);
                auto& deciders = listener.m_deciders;
                deciders.erase(std::find(deciders.begin(), deciders.end(), std::this_thread::get_id()));
            }
            listener.m_decidersDone.notify_all();
        }
    } deciderEnd{*this};

    const ZqIpcStatusCode status = decide(handshake, peerProcess);

    bool stillPending = false;
    {
        Lock lock(m_mutex);
        if (PendingHandshake* pending = findPending(handshake.get(), lock)) {
            stillPending = true;
            pending->handedOver = status == ZqIpcStatusCode::Success;
        }
    }
    if (!stillPending) {
        // stop dropped the connection while the owner decided: nothing of it may stay behind.
        if (status == ZqIpcStatusCode::Success) {
            forgetHandedOverLink(handshake);
        }
        ZQIPC_TRACE(Listener, "< ep: {}, handshake dropped during the decision", m_endpoint);
        return;
    }
    handshake->sendHandshakeMsg(status);
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, status);
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::decide(
    const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake,
    const std::shared_ptr<const platform::process::ProcessHandle>& peerProcess) {
    auto executor = m_executor.lock();
    if (!executor) {
        return ZqIpcStatusCode::InvalidState;
    }
    unsigned int peerPid = 0;
    sarvik::PlatformString peerUser;
    ZqIpcStatusCode status = handshake->getPeerAuthInfo(peerPid, peerUser);
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "- ep: {}, peer linkID: {:#x}, failed to peer auth info.", m_endpoint,
                    handshake->getPeerLinkId());
        return status;
    }
    ZQIPC_TRACE(Lib, "- ep: {}, clientPid: {}, clientUsername: {}", m_endpoint, peerPid, peerUser);
    const uint32_t version = handshake->getVersion();
    auto link = ZqIpclibLinkUdsPosix::makeAccepting(
        m_endpoint,
        sarvik::Flags<ZqIpclibLinkFlag>(static_cast<uint32_t>(ZqIpclibLinkFlag::AcceptingSide) |
                                        (handshake->getPeerLinkFlags() & kPeerFlagsMask)),
        m_linkClosed, shared_from_this(), ZqIpclibLinkUdsPosix::DEFAULT_CHANNEL_SIZE, version,
        handshake->getPeerLinkId(), peerPid, peerUser, sarvik::Flags<ZqIpclibPeerInfoTrustFlag>(kAcceptedPeerTrust));
    link->setPeerProcess(peerProcess);
    link->connecting();
    link->setSocket(handshake->getSocket());
    auto stream = ZqIpclibStream::makeAccepting(
        m_endpoint, handshake->getPeerName(),
        sarvik::Flags<ZqIpclibStreamFlag>(handshake->getPeerStreamFlags() & kPeerFlagsMask), version,
        handshake->getPeerStreamId(), executor, link);
    handshake->setLink(link);
    handshake->setStream(stream);
    ZQIPC_TRACE(Lib, "- ep: {}, serverLinkId: {:#x}, serverStreamId: {:#x}", m_endpoint, link->getId(),
                stream->getId());

    status = link->addStream(stream);
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "- ep: {}, failed to add stream {:#x} to link {:#x}.", m_endpoint, stream->getId(),
                    link->getId());
        stream->shutdown();
    } else if (status = m_linkOpened(link); status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "- ep: {}, failed to open link {:#x}.", m_endpoint, link->getId());
        link->eraseStream(stream);
        stream->shutdown();
    } else if (status = connectStream(stream, false); status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "- ep: {}, stream {:#x} refused: {}", m_endpoint, stream->getId(), status);
        link->eraseStream(stream);
        m_linkClosed(*link);
        stream->shutdown();
    }
    return status;
}

void ZqIpclibLinkListenerUdsPosix::forgetHandedOverLink(
    const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) {
    auto link = handshake->getLink();
    if (!link) {
        return;
    }
    ZQIPC_TRACE(Listener, "- ep: {}, close link {:#x} for failed handshake.", m_endpoint, link->getId());
    auto stream = handshake->getStream();
    link->eraseStream(stream);
    m_linkClosed(*link);
    stream->shutdown();
}

void ZqIpclibLinkListenerUdsPosix::onRemoteConnectionAbort(
    const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    // A handshake no longer in the list was already dropped, and its link forgotten, by stop
    // or by its time limit.
    auto taken = takePending(handshake.get());
    if (!taken.empty() && taken.front().handedOver) {
        forgetHandedOverLink(handshake);
    }
    ZQIPC_TRACE(Listener, "< ep: {}", m_endpoint);
}

void ZqIpclibLinkListenerUdsPosix::onRemoteConnectionComplete(
    const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    auto taken = takePending(handshake.get());
    if (taken.empty()) {
        return;  // dropped meanwhile by stop, which forgot its link
    }
    auto executor = m_executor.lock();
    auto link = handshake->getLink();
    if (taken.front().handedOver && !executor) {
        forgetHandedOverLink(handshake);
    } else if (taken.front().handedOver) {
        ZQIPC_TRACE(Listener, "- ep: {}, start link {:#x}", m_endpoint, link->getId());
        unsigned int posixStatus = 0;
        const ZqIpcStatusCode status = link->start(executor, posixStatus);
        if (status != ZqIpcStatusCode::Success) {
            ZQIPC_TRACE(Listener, "- ep: {}, failed starting link {:#x} for reason {}.", m_endpoint, link->getId(),
                        status);
        }
    }
    ZQIPC_TRACE(Listener, "< ep: {}", m_endpoint);
}

void ZqIpclibLinkListenerUdsPosix::onHandshakeExpired(const ZqIpclibLinkHandshakeUdsPosix* handshake) {
    std::list<PendingHandshake> expired;
    {
        Lock lock(m_mutex);
        PendingHandshake* pending = findPending(handshake, lock);
        if (pending == nullptr || pending->deciding) {
            return;  // finished in time, or the peer sent its block and is answered once the owner decided
        }
        expired = takePendingLocked(handshake, lock);
    }
    ZQIPC_TRACE(Listener, "- ep: {}, handshake did not finish in {} ms, connection dropped", m_endpoint,
                m_options.handshakeTimeout.count());
}

std::list<ZqIpclibLinkListenerUdsPosix::PendingHandshake> ZqIpclibLinkListenerUdsPosix::takePending(
    const ZqIpclibLinkHandshakeUdsPosix* handshake) {
    Lock lock(m_mutex);
    return takePendingLocked(handshake, lock);
}

std::list<ZqIpclibLinkListenerUdsPosix::PendingHandshake> ZqIpclibLinkListenerUdsPosix::takePendingLocked(
    const ZqIpclibLinkHandshakeUdsPosix* handshake, const Lock&) {
    std::list<PendingHandshake> taken;
    for (auto it = m_handshakes.begin(); it != m_handshakes.end(); ++it) {
        if (it->handshake.get() == handshake) {
            taken.splice(taken.end(), m_handshakes, it);
            break;
        }
    }
    return taken;
}

void ZqIpclibLinkListenerUdsPosix::waitForOtherDeciders(Lock& lock) {
    // A decision on this thread is the caller's own: stop was called from the owner's callback.
    const auto self = std::this_thread::get_id();
    m_decidersDone.wait(lock, [&] {
        return std::all_of(m_deciders.begin(), m_deciders.end(), [&](std::thread::id id) { return id == self; });
    });
}

ZqIpclibLinkListenerUdsPosix::PendingHandshake* ZqIpclibLinkListenerUdsPosix::findPending(
    const ZqIpclibLinkHandshakeUdsPosix* handshake, const Lock&) {
    for (auto& pending : m_handshakes) {
        if (pending.handshake.get() == handshake) {
            return &pending;
        }
    }
    return nullptr;
}

}  // namespace sarvik::ipc
