// Admitting connections to the endpoint: the accept loop on the listening socket with its pause
// at the descriptor limit, the hold on each peer process taken at once, the handshakes in
// progress with their deadlines and their places (per peer user and in all), the owner's decision
// on the peer's first stream, and the hand-over of the accepted link to the library (or its
// undoing when the handshake does not finish).
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkHandshakeUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibPeerProcess.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibSocketWaitTask.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"

namespace sarvik::ipc {

namespace {

constexpr int kLingerSeconds = 2;
// What the accepting side records about a peer whose credentials it read.
constexpr uint32_t kAcceptedPeerTrust = static_cast<uint32_t>(ZqIpclibPeerInfoTrustFlag::ProcessId) |
                                        static_cast<uint32_t>(ZqIpclibPeerInfoTrustFlag::UserName);

}  // namespace

void ZqIpclibLinkListenerUdsPosix::configureUnixSocket(const sarvik::shared_fd& socket) {
    const int fd = socket.get();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const linger lingerOption{1, kLingerSeconds};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption));
}

std::size_t ZqIpclibLinkListenerUdsPosix::getPendingHandshakeCount() const {
    MutexLock lock(m_mutex);
    return m_handshakes.size();
}

void ZqIpclibLinkListenerUdsPosix::startAccepting(const std::shared_ptr<sarvik::task::TaskExecutor>& executor) {
    ::fcntl(m_listeningSocket.get(), F_SETFL, O_NONBLOCK);
    const auto weakSelf = weak_from_this();
    m_acceptTask = makeSocketWaitTask(executor, m_listeningSocket, SocketEvent::Readable, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->onAcceptable();
        }
    });
    m_acceptResume = sarvik::task::CreateTimerTask(executor, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        MutexLock lock(self->m_mutex);
        if (self->m_accepting) {
            self->m_acceptTask.Start();
        }
    });
    m_accepting = true;
    m_acceptTask.Start();
}

void ZqIpclibLinkListenerUdsPosix::onAcceptable() {
    const ZqIpcStatusCode status = acceptRemoteConnection();
    MutexLock lock(m_mutex);
    if (!m_accepting) {
        return;
    }
    // The connection that could not be taken stays in the backlog and the socket readable:
    // watched again at once, it would be tried again at once, for as long as the shortage lasts.
    if (status == ZqIpcStatusCode::Abort) {
        m_acceptResume.Start(std::chrono::duration_cast<std::chrono::nanoseconds>(m_acceptPause.length()),
                             std::chrono::nanoseconds(0));
    } else {
        m_acceptTask.Start();
    }
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::onAcceptFailed(int error) {
    ZQIPC_TRACE(Listener, "- ep: {}, accept failed: {}", m_endpoint, std::strerror(error));
    platform::peers::DescriptorLimitPause::Verdict verdict;
    {
        MutexLock lock(m_mutex);
        verdict = m_acceptPause.acceptFailed(error);
    }
    if (verdict.startsSpell) {
        ZQIPC_WARN(Listener, "ep: {}, accept failed: {}; trying again every {} ms until a connection is accepted",
                   m_endpoint, std::strerror(error), m_options.acceptPauseAtDescriptorLimit.count());
    }
    return verdict.pause ? ZqIpcStatusCode::Abort : ZqIpcStatusCode::Unexpected;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::acceptRemoteConnection() {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    int listening = -1;
    {
        MutexLock lock(m_mutex);
        listening = m_accepting ? m_listeningSocket.get() : -1;
    }
    if (listening == -1) {
        return ZqIpcStatusCode::InvalidState;
    }
    const int fd = platform::socket::acceptConnection(listening, nullptr, nullptr);
    if (fd == -1) {
        return onAcceptFailed(errno);
    }
    {
        MutexLock lock(m_mutex);
        m_acceptPause.accepted();
    }
    sarvik::shared_fd socket(fd);
    configureUnixSocket(socket);
    ZQIPC_TRACE(Listener, "- ep: {}, socket: {} create handshake to exchange info", m_endpoint, fd);
    // The user whose place the connection takes, as the kernel knows it.
    std::error_code peerError;
    const auto peer = platform::process::socketPeer(fd, peerError);
    if (peerError) {
        ZQIPC_TRACE(Listener, "- ep: {}, socket: {} has no peer credentials: {}", m_endpoint, fd, peerError.message());
        return ZqIpcStatusCode::Unexpected;
    }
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
        MutexLock lock(m_mutex);
        if (!m_accepting) {
            return ZqIpcStatusCode::InvalidState;  // stopped while this connection was accepted
        }
        if (m_pendingPlaces.admit(peer.uid) != platform::peers::PeerBudget::Admission::admitted) {
            // Silent clients must not pile up descriptors, nor take the places of other users':
            // this connection is closed unanswered.
            ZQIPC_TRACE(Listener, "- ep: {}, {} handshakes in progress, {} of user {}, socket {} refused", m_endpoint,
                        m_handshakes.size(), m_pendingPlaces.heldBy(peer.uid), peer.uid, fd);
            lock.unlock();
            return ZqIpcStatusCode::BufferTooSmall;
        }
        pending.peerUid = peer.uid;
        pending.deadline.Start(std::chrono::duration_cast<std::chrono::nanoseconds>(m_options.handshakeTimeout),
                               std::chrono::nanoseconds(0));
        m_handshakes.push_back(std::move(pending));
    }
    // If the receive cannot be armed the handshake's deadline drops the connection.
    (void)handshake->listenHandshakeMsg();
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
        MutexLock lock(m_mutex);
        PendingHandshake* pending = findPending(handshake.get());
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
        ~DeciderEnd() { listener.endDecision(); }
    } deciderEnd{*this};

    const ZqIpcStatusCode status = decide(handshake, peerProcess);

    bool stillPending = false;
    {
        MutexLock lock(m_mutex);
        if (PendingHandshake* pending = findPending(handshake.get())) {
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
    // A reply the peer cannot take ends its handshake; nothing else waits on it.
    (void)handshake->sendHandshakeMsg(status);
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
    link->setMaxStreams(m_options.maxStreamsPerLink);
    link->setMaxQueuedBytes(m_options.maxQueuedBytesPerLink);
    // A link just made is in its first state, from which connecting is always allowed.
    (void)link->connecting();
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
        // The stream is being refused: it may already be gone from the link.
        (void)link->eraseStream(stream);
        stream->shutdown();
    } else if (status = connectStream(stream, false); status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "- ep: {}, stream {:#x} refused: {}", m_endpoint, stream->getId(), status);
        (void)link->eraseStream(stream);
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
    (void)link->eraseStream(stream);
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
        MutexLock lock(m_mutex);
        PendingHandshake* pending = findPending(handshake);
        if (pending == nullptr || pending->deciding) {
            return;  // finished in time, or the peer sent its block and is answered once the owner decided
        }
        expired = takePendingLocked(handshake);
    }
    ZQIPC_TRACE(Listener, "- ep: {}, handshake did not finish in {} ms, connection dropped", m_endpoint,
                m_options.handshakeTimeout.count());
}

std::list<ZqIpclibLinkListenerUdsPosix::PendingHandshake> ZqIpclibLinkListenerUdsPosix::takePending(
    const ZqIpclibLinkHandshakeUdsPosix* handshake) {
    MutexLock lock(m_mutex);
    return takePendingLocked(handshake);
}

std::list<ZqIpclibLinkListenerUdsPosix::PendingHandshake> ZqIpclibLinkListenerUdsPosix::takePendingLocked(
    const ZqIpclibLinkHandshakeUdsPosix* handshake) {
    std::list<PendingHandshake> taken;
    for (auto it = m_handshakes.begin(); it != m_handshakes.end(); ++it) {
        if (it->handshake.get() == handshake) {
            taken.splice(taken.end(), m_handshakes, it);
            break;
        }
    }
    releasePlaces(taken);
    return taken;
}

void ZqIpclibLinkListenerUdsPosix::releasePlaces(const std::list<PendingHandshake>& entries) {
    for (const auto& entry : entries) {
        m_pendingPlaces.release(entry.peerUid);
    }
}

void ZqIpclibLinkListenerUdsPosix::endDecision() {
    {
        MutexLock lock(m_mutex);
        m_deciders.erase(std::find(m_deciders.begin(), m_deciders.end(), std::this_thread::get_id()));
    }
    m_decidersDone.notify_all();
}

void ZqIpclibLinkListenerUdsPosix::waitForOtherDeciders(MutexLock& lock) {
    // A decision on this thread is the caller's own: stop was called from the owner's callback.
    const auto self = std::this_thread::get_id();
    m_decidersDone.wait(lock.native(), [&]() REQUIRES(m_mutex) {
        return std::all_of(m_deciders.begin(), m_deciders.end(), [&](std::thread::id id) { return id == self; });
    });
}

ZqIpclibLinkListenerUdsPosix::PendingHandshake* ZqIpclibLinkListenerUdsPosix::findPending(
    const ZqIpclibLinkHandshakeUdsPosix* handshake) {
    for (auto& pending : m_handshakes) {
        if (pending.handshake.get() == handshake) {
            return &pending;
        }
    }
    return nullptr;
}

}  // namespace sarvik::ipc
