/*
 * Turns an asynchronous handshake into one blocking call. connect opens the socket, gives it to
 * the link, starts the handshake on the executor and sleeps on m_outcome until a callback moves
 * m_state away from Connecting. onServerInfoRecv copies the server's details into the link and
 * stream, and then onConnectionComplete or onConnectionAbort decides the result. The mutex guards
 * the state, and connect releases it only while waiting, so callbacks cannot run their bodies
 * before that point.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkConnectorUdsPosix.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <array>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkHandshakeUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibPeerProcess.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"

namespace sarvik::ipc {

// The names are listed in the order of the enum's values, 0 for Init to 3 for Failed; a new state
// needs its name at the matching place.
std::string_view connectorStateName(ZqIpclibConnectorState state) {
    static constexpr std::array<std::string_view, 4> names = {"Init", "Connecting", "Connected", "Failed"};
    return enumName(names, state);
}

ZqIpclibLinkConnectorUdsPosix::ZqIpclibLinkConnectorUdsPosix() {
    ZQIPC_TRACE(Link, "- connector created");
}

ZqIpclibLinkConnectorUdsPosix::~ZqIpclibLinkConnectorUdsPosix() {
    ZQIPC_TRACE(Link, "- connector released");
}

// Blocks while connect is opening the socket or starting the handshake, because connect holds the
// same mutex then.
ZqIpclibConnectorState ZqIpclibLinkConnectorUdsPosix::getState() const {
    Lock lock(m_mutex);
    return m_state;
}

ZqIpcStatusCode ZqIpclibLinkConnectorUdsPosix::connect(std::shared_ptr<sarvik::task::TaskExecutor> executor,
                                                       std::shared_ptr<ZqIpclibStream> stream,
                                                       std::shared_ptr<ZqIpclibLink> link, unsigned int& posixStatus) {
    Lock lock(m_mutex);
    // m_state never returns to Init, so a second call is refused, including one that gets the
    // mutex while the first is waiting.
    if (m_state != ZqIpclibConnectorState::Init) {
        ZQIPC_TRACE(Link, "< status: {}", ZqIpcStatusCode::InvalidState);
        return ZqIpcStatusCode::InvalidState;
    }
    m_state = ZqIpclibConnectorState::Connecting;
    // The cast gives null for a null link as well as for a link of another type, and both end as
    // InvalidParam.
    m_link = std::dynamic_pointer_cast<ZqIpclibLinkUdsPosix>(link);
    m_stream = stream;
    if (!m_link) {
        return ZqIpcStatusCode::InvalidParam;
    }
    const _GUID endpoint = m_link->getEp();
    ZQIPC_TRACE(Link, "- m_state: {}, ep: {}, linkId: {:#x}", m_state, endpoint, m_link->getId());

    ZqIpcStatusCode status = connectToEndpoint(endpoint, m_link->getEndpointOptions(), posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Link, "< m_state: {}, status: {} ep: {}, linkId: {:#x}", m_state, status, endpoint,
                    m_link->getId());
        return status;
    }
    // The link, the connector and the handshake share this one descriptor, so the link can go on
    // using the connection the handshake ran on.
    m_link->setSocket(m_socket);
    ZQIPC_TRACE(Link, "- ep: {}, socket: {}, create handshake for link {:#x}", endpoint, m_socket.get(),
                m_link->getId());

    // The connector owns the handshake, which owns these callbacks; strong pointers here would
    // form a cycle. The connector must itself be owned by a shared_ptr: otherwise weak_from_this
    // is empty, no callback gets through and connect can only time out.
    const std::weak_ptr<ZqIpclibLinkConnectorUdsPosix> weakSelf = weak_from_this();
    m_handshake = ZqIpclibLinkHandshakeUdsPosix::makeConnecting(
        endpoint, executor, m_socket, link, stream, ClientVersion,
        [weakSelf](HandshakePtr handshake) {
            if (auto self = weakSelf.lock())
                self->onServerInfoRecv(handshake);
        },
        [weakSelf](HandshakePtr handshake) {
            if (auto self = weakSelf.lock())
                self->onConnectionAbort(handshake);
        },
        [weakSelf](HandshakePtr handshake) {
            if (auto self = weakSelf.lock())
                self->onConnectionComplete(handshake);
        });

    // The peer's credentials are read and stored in the link before any handshake message is
    // exchanged. If they cannot be read, nothing is sent and the caller gets Unexpected.
    std::error_code peerError;
    const auto server = platform::process::socketPeer(m_socket.get(), peerError);
    status = peerError ? ZqIpcStatusCode::Unexpected : ZqIpcStatusCode::Success;
    if (status == ZqIpcStatusCode::Success) {
        m_link->setPeerCredentials(server.pid, server.uid);
        m_link->setPeerProcess(holdPeerProcess(m_socket, endpoint));
        status = m_handshake->listenHandshakeMsg();
    }
    if (status == ZqIpcStatusCode::Success) {
        // On this side the status is not written into the message. It only fills the handshake's
        // own status until the server's reply replaces it.
        status = m_handshake->sendHandshakeMsg(ZqIpcStatusCode::Success);
    }
    if (status != ZqIpcStatusCode::Success) {
        m_state = ZqIpclibConnectorState::Failed;
        ZQIPC_TRACE(Link, "< m_state: {}, status: {} ep: {}, linkId: {:#x}", m_state, status, endpoint,
                    m_link->getId());
        return status;
    }

    // Woken only by an outcome: a spurious wake-up must not end the wait while the handshake runs.
    const bool decided =
        m_outcome.wait_for(lock, HandshakeTimeout, [this] { return m_state != ZqIpclibConnectorState::Connecting; });
    if (!decided) {
        status = ZqIpcStatusCode::Timeout;
    } else {
        // A completed handshake gives the status from the server's reply, so a refusal reaches the
        // caller unchanged. An abort without a completed reply leaves m_status at its initial
        // Unexpected.
        status = m_status;
        if (status == ZqIpcStatusCode::Success && m_state != ZqIpclibConnectorState::Connected) {
            status = ZqIpcStatusCode::Unexpected;
        }
    }
    ZQIPC_TRACE(Link, "< m_state: {}, status: {} ep: {}, linkId: {:#x}", m_state, status, endpoint, m_link->getId());
    return status;
}

// Connects a new socket to the endpoint's path and leaves it in m_socket. posixStatus is written
// only on failure.
ZqIpcStatusCode ZqIpclibLinkConnectorUdsPosix::connectToEndpoint(const _GUID& endpoint,
                                                                 const ZqIpclibEndpointOptions& options,
                                                                 unsigned int& posixStatus) {
    const sarvik::PlatformString path = options.socketPath(endpoint);
    sockaddr_un address{};
    // The path needs room for its terminating zero. On Linux sun_path has 108 bytes, so a path of
    // 107 bytes fits and one of 108 is refused. No system call has failed here, so the error
    // number is set by hand.
    if (path.size() >= sizeof(address.sun_path)) {
        posixStatus = ENAMETOOLONG;
        return ZqIpcStatusCode::InvalidParam;
    }
    const int fd = platform::socket::openStreamSocket(/*nonBlocking=*/false);
    if (fd == -1) {
        posixStatus = static_cast<unsigned int>(errno);
        const ZqIpcStatusCode status = posixStatusToIpcStatus(posixStatus);
        ZQIPC_TRACE(Link, "< ep: {}, platform status: {}, status: {}", endpoint, posixStatus, status);
        return status;
    }
    // Ownership passes to m_socket at once, so the error returns below need no close of their own.
    m_socket = sarvik::shared_fd(fd);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The length covers the header, the path and its zero: on Linux, where sun_path starts at
    // offset 2, a path of 20 bytes gives 2 + 20 + 1 = 23.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is saved first, because the status conversion and the trace could change it.
        posixStatus = static_cast<unsigned int>(errno);
        const ZqIpcStatusCode status = posixStatusToIpcStatus(posixStatus);
        ZQIPC_TRACE(Link, "< ep: {}, socket: {}, platform status: {}, status: {}", endpoint, fd, posixStatus, status);
        return status;
    }
    ZqIpclibLinkListenerUdsPosix::configureUnixSocket(m_socket);
    return ZqIpcStatusCode::Success;
}

// The handshake calls this before onConnectionComplete, in the same pass, so the link and stream
// already describe the server when connect wakes. It runs whatever status the reply carries.
void ZqIpclibLinkConnectorUdsPosix::onServerInfoRecv(const HandshakePtr& handshake) {
    Lock lock(m_mutex);
    m_stream->setPeerProperties(handshake->getPeerVersion(), handshake->getPeerStreamId(),
                                handshake->getPeerStreamFlags());
    m_link->setPeerVersion(handshake->getPeerVersion());
    m_link->setPeerLinkId(handshake->getPeerLinkId());
    m_link->setPeerFlags(handshake->getPeerLinkFlags());
    ZQIPC_TRACE(Link, "< m_state: {}, ep: {}, linkId: {:#x}", m_state, m_link->getEp(), m_link->getId());
}

void ZqIpclibLinkConnectorUdsPosix::onConnectionAbort(const HandshakePtr&) {
    Lock lock(m_mutex);
    m_state = ZqIpclibConnectorState::Failed;
    // One notification is enough, as connect is the only waiter and a second connect never gets as
    // far as waiting.
    m_outcome.notify_one();
    ZQIPC_TRACE(Link, "< m_state: {}, ep: {}, linkId: {:#x}", m_state, m_link->getEp(), m_link->getId());
}

// Completion means that a reply arrived, not that the server agreed: a reply with an error status
// leads to Failed. Both m_state and m_status are set under the mutex before the notification, so
// connect reads a matching pair.
void ZqIpclibLinkConnectorUdsPosix::onConnectionComplete(const HandshakePtr& handshake) {
    Lock lock(m_mutex);
    const ZqIpcStatusCode status = handshake->getStatus();
    m_state = status == ZqIpcStatusCode::Success ? ZqIpclibConnectorState::Connected : ZqIpclibConnectorState::Failed;
    m_status = status;
    m_outcome.notify_one();
    ZQIPC_TRACE(Link, "< m_state: {}, status: {} ep: {}, linkId: {:#x}", m_state, status, m_link->getEp(),
                m_link->getId());
}

}  // namespace sarvik::ipc
