// The life of the endpoint's socket listener: starting binds the endpoint's socket and arms the
// admission of connections; stopping closes the socket, drops the handshakes in progress and
// waits for the owner's decisions still running. Binding and admission live in files of their own
// (ZqIpclibLinkListenerUdsPosixBinding.cpp, ZqIpclibLinkListenerUdsPosixAdmission.cpp).
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"

#include <algorithm>

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"

namespace sarvik::ipc {

namespace {

platform::peers::PeerBudgetLimits pendingPlaces(const ZqIpclibEndpointOptions& options) {
    return {.perUser = options.maxPendingHandshakesPerUser,
            .inAll = options.maxPendingHandshakes,
            .keptForRoot = std::min(options.pendingHandshakesKeptForRoot, options.maxPendingHandshakes)};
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
      m_options(std::move(options)),
      m_acceptPause(m_options.acceptPauseAtDescriptorLimit),
      m_pendingPlaces(pendingPlaces(m_options)) {
    ZQIPC_TRACE(Listener, "- ep: {}", m_endpoint);
}

ZqIpclibLinkListenerUdsPosix::~ZqIpclibLinkListenerUdsPosix() {
    ZQIPC_TRACE(Listener, "- ep: {}", m_endpoint);
    unsigned int posixStatus = 0;
    // A destructor has nobody to answer: stop releases what it can.
    (void)stop(posixStatus);
    m_acceptTask.Reset();
    m_acceptResume.Reset();
}

std::string ZqIpclibLinkListenerUdsPosix::guidToString(const _GUID& guid) {
    return sarvik::GuidToString(guid);
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::posixStatusToIpcStatus(unsigned int posixStatus) {
    return sarvik::ipc::posixStatusToIpcStatus(posixStatus);
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::start(unsigned int& posixStatus, _ZqIpclibListenerEx*) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    MutexLock lock(m_mutex);
    const ZqIpcStatusCode status = openListeningSocket(posixStatus);
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Listener, "< ep: {}, posix error: {}, status: {}", m_endpoint, posixStatus, status);
        return status;
    }
    auto executor = m_executor.lock();
    if (!executor) {
        return ZqIpcStatusCode::InvalidState;
    }
    startAccepting(executor);
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::stop(unsigned int&) {
    ZQIPC_TRACE(Listener, "> ep: {}", m_endpoint);
    std::list<PendingHandshake> dropped;
    sarvik::task::WaitTask acceptTask;
    sarvik::task::TimerTask acceptResume;
    sarvik::shared_fd listeningSocket;
    {
        MutexLock lock(m_mutex);
        m_accepting = false;
        m_acceptTask.Stop();
        m_acceptResume.Stop();
        acceptTask = std::move(m_acceptTask);
        acceptResume = std::move(m_acceptResume);
        listeningSocket = std::move(m_listeningSocket);
        dropped.swap(m_handshakes);
        releasePlaces(dropped);
    }
    // Closing the tasks waits for an accept (or a resume) in progress and takes the descriptor
    // out of the reactor; then the socket closes here, not whenever the last holder of this
    // listener lets go of it, and a new listener may bind the endpoint at once.
    acceptTask.Reset();
    acceptResume.Reset();
    listeningSocket = sarvik::shared_fd();
    for (auto& pending : dropped) {
        if (pending.handedOver) {
            forgetHandedOverLink(pending.handshake);
        }
    }
    dropped.clear();
    {
        MutexLock lock(m_mutex);
        waitForOtherDeciders(lock);
    }
    ZQIPC_TRACE(Listener, "< ep: {}, status: {}", m_endpoint, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkListenerUdsPosix::accepting(unsigned int& posixStatus) {
    posixStatus = 0;
    return ZqIpcStatusCode::Success;
}

}  // namespace sarvik::ipc
