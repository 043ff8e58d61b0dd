// The Unix-domain link's set-up, socket options and stop paths; the send pass is in
// ZqIpclibLinkUdsPosixSend.cpp, the receive pass in ZqIpclibLinkUdsPosixReceive.cpp.
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"

#include <sys/socket.h>

#include <cerrno>

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibSocketWaitTask.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStreamCtrl.h"

#include "platform/socket/Socket.h"

namespace sarvik::ipc {

// The link must live in a shared_ptr from the start, because start() calls shared_from_this() to
// build the weak reference for its write handler.
std::shared_ptr<ZqIpclibLinkUdsPosix> ZqIpclibLinkUdsPosix::makeConnecting(const _GUID& endpoint,
                                                                           sarvik::Flags<ZqIpclibLinkFlag> flags,
                                                                           LinkCallback stoppingCallback,
                                                                           LinkCallback closedCallback,
                                                                           ZqIpclibEndpointOptions options) {
    return std::make_shared<ZqIpclibLinkUdsPosix>(ConstructorKey(), endpoint, flags, std::move(stoppingCallback),
                                                  std::move(closedCallback), std::move(options));
}

// Peer facts are passed in complete, so the constructor can record them before another thread sees
// the link. The connecting factory takes none of them.
std::shared_ptr<ZqIpclibLinkUdsPosix> ZqIpclibLinkUdsPosix::makeAccepting(
    const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags, LinkCallback closedCallback,
    std::shared_ptr<ZqIpclibLinkListener> listener, uint32_t channelSize, uint32_t peerVersion, uint64_t peerLinkId,
    uint32_t peerProcessId, const sarvik::PlatformString& clientProcessUsername,
    sarvik::Flags<ZqIpclibPeerInfoTrustFlag> trustFlags) {
    return std::make_shared<ZqIpclibLinkUdsPosix>(ConstructorKey(), endpoint, flags, std::move(closedCallback),
                                                  std::move(listener), channelSize, peerVersion, peerLinkId,
                                                  peerProcessId, clientProcessUsername, trustFlags);
}

// The connecting side begins with the default channel size and takes its queue limit from the
// options, while the accepting constructor uses the channel size it is given.
ZqIpclibLinkUdsPosix::ZqIpclibLinkUdsPosix(const ConstructorKey&, const _GUID& endpoint,
                                           sarvik::Flags<ZqIpclibLinkFlag> flags, LinkCallback stoppingCallback,
                                           LinkCallback closedCallback, ZqIpclibEndpointOptions options)
    : ZqIpclibLink(ZqIpclibLink::ConstructorKey(), endpoint, flags, std::move(stoppingCallback),
                   std::move(closedCallback)),
      m_channelSize(DEFAULT_CHANNEL_SIZE),
      m_options(std::move(options)) {
    setMaxQueuedBytes(m_options.maxQueuedBytesPerLink);
    ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x}", m_state, m_id);
}

ZqIpclibLinkUdsPosix::ZqIpclibLinkUdsPosix(const ConstructorKey&, const _GUID& endpoint,
                                           sarvik::Flags<ZqIpclibLinkFlag> flags, LinkCallback closedCallback,
                                           std::shared_ptr<ZqIpclibLinkListener> listener, uint32_t channelSize,
                                           uint32_t peerVersion, uint64_t peerLinkId, uint32_t peerProcessId,
                                           const sarvik::PlatformString& clientProcessUsername,
                                           sarvik::Flags<ZqIpclibPeerInfoTrustFlag> trustFlags)
    : ZqIpclibLink(ZqIpclibLink::ConstructorKey(), endpoint, flags, clientProcessUsername, peerProcessId,
                   std::move(closedCallback), std::move(listener)),
      m_channelSize(channelSize) {
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    setPeerInfoTrustFlags(trustFlags);
    setPeerVersion(peerVersion);
    setPeerLinkId(peerLinkId);
    ZQIPC_TRACE(Link, "< m_state: {}, linkId: {:#x}", m_state, m_id);
}

// No handler can revive the link here: the write handler holds only a weak reference, and locking
// that yields null once the last owner is gone.
ZqIpclibLinkUdsPosix::~ZqIpclibLinkUdsPosix() {
    ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x}", m_state, m_id);
    m_writeReady.Reset();
    m_sendWork.Reset();
    m_recvReady.Reset();
}

// The pid and its trust flag are set together, so a pid stored through this method is also marked
// with the source it may be relied on for.
void ZqIpclibLinkUdsPosix::setPeerProcessId(uint32_t pid) {
    m_peerProcessId = pid;
    setPeerInfoTrustFlags(ZqIpclibPeerInfoTrustFlag::ProcessId);
}

// Goes through setPeerProcessId so that the trust flag is set as well. The user id is stored
// without a flag of its own here.
void ZqIpclibLinkUdsPosix::setPeerCredentials(uint32_t pid, uint32_t uid) {
    setPeerProcessId(pid);
    m_peerUserId = uid;
}

// Each step runs only if the one before succeeded, and without a descriptor the result stays
// InvalidHandle. Any failure tears the link down through linkError before this returns, so a
// caller that gets an error has a link that is already stopping and not one to start again.
ZqIpcStatusCode ZqIpclibLinkUdsPosix::start(std::shared_ptr<sarvik::task::TaskExecutor> executor,
                                            unsigned int& posixStatus) {
    Lock lock(m_lock);
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    // Held weakly, and set before the base start so that makeRecvReadyTask can find it from then
    // on.
    m_executor = executor;
    ZqIpcStatusCode status = ZqIpcStatusCode::InvalidHandle;
    if (fd() != -1) {
        status = configureUDSLowWaterMark();
        if (status == ZqIpcStatusCode::Success) {
            status = createRecvBuffer();
        }
        if (status == ZqIpcStatusCode::Success) {
            status = ZqIpclibLink::start(executor, posixStatus);
        }
        if (status == ZqIpcStatusCode::Success) {
            // The link owns the write task and the task owns its handler, so a shared pointer
            // captured there would form a cycle and keep the link alive for good.
            const std::weak_ptr<ZqIpclibLinkUdsPosix> weakSelf =
                std::static_pointer_cast<ZqIpclibLinkUdsPosix>(shared_from_this());
            m_writeReady = makeSocketWaitTask(executor, m_socket, SocketEvent::Writable, [weakLink = weakSelf] {
                if (auto link = weakLink.lock()) {
                    Lock lock(link->m_lock);
                    // A send that fails stops the link, which tells its streams; the task has nobody to answer.
                    (void)link->performDeferredSend(lock);
                }
            });
            // Both states are set before the tasks are started. The write handler takes m_lock,
            // which is still held here, so one that fires at once on another thread waits and then
            // finds the link Connected.
            m_deferredSendState = DeferredSendState::WaitWritable;
            m_state = ZqIpclibLinkState::Connected;
            m_recvReady.Start();
            m_writeReady.Start();
        }
    }
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, status);
        linkError(lock);
    }
    ZQIPC_TRACE(Link, "< linkId: {:#x}, status: {}", m_id, status);
    return status;
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::configureUDSLowWaterMark() {
    if (fd() == -1) {
        return ZqIpcStatusCode::InvalidHandle;
    }
    int lowWaterMark = 0;
    socklen_t length = sizeof(lowWaterMark);
    // A mark that is already high enough is left alone, and a failed read just falls through to
    // the attempt to set it. On Linux the mark reads as 1 and cannot be changed, so with a larger
    // minimum the set fails with ENOPROTOOPT, which counts as success below.
    if (::getsockopt(fd(), SOL_SOCKET, SO_SNDLOWAT, &lowWaterMark, &length) == 0 &&
        lowWaterMark >= static_cast<int>(MinSendLowWaterMark)) {
        return ZqIpcStatusCode::Success;
    }
    lowWaterMark = static_cast<int>(MinSendLowWaterMark);
    if (::setsockopt(fd(), SOL_SOCKET, SO_SNDLOWAT, &lowWaterMark, sizeof(lowWaterMark)) == 0) {
        return ZqIpcStatusCode::Success;
    }
    // A platform without a settable low-water mark writes any amount; the send pass keeps
    // partial headers in the message, so the mark is not needed for correct framing.
    return errno == ENOPROTOOPT ? ZqIpcStatusCode::Success : ZqIpcStatusCode::Unexpected;
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::createRecvBuffer() {
    if (fd() == -1) {
        return ZqIpcStatusCode::InvalidHandle;
    }
    int size = 0;
    socklen_t length = sizeof(size);
    // The buffer matches what the kernel reports for the socket; on Linux that is twice the size
    // asked for, so a request of 100000 reads back as 200000. The test for a positive size also
    // guards the cast below, where -1 would become 4294967295.
    if (::getsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size <= 0) {
        size = static_cast<int>(DefaultRecvBufferSize);
    }
    m_recvBuffer = std::make_unique<ZqIpclibLinkBufferUdsPosix>(static_cast<uint32_t>(size));
    return ZqIpcStatusCode::Success;
}

// Gives back an empty task when the executor is already gone, so the caller has to allow for one.
sarvik::task::WaitTask ZqIpclibLinkUdsPosix::makeRecvReadyTask(std::function<void()> handler) {
    auto executor = m_executor.lock();
    if (!executor) {
        return {};
    }
    return makeSocketWaitTask(executor, m_socket, SocketEvent::Readable, std::move(handler));
}

// Enter with the lock held, but do not count on holding it afterwards: the branch that closes
// streams returns with it released. Only Connected and Error do any work, so a repeated call on a
// link that is Closing or ShuttingDown changes nothing.
void ZqIpclibLinkUdsPosix::stop(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    if (m_state == ZqIpclibLinkState::Connected) {
        // Changed before the callback runs, so a stop() made from inside it finds Closing and does
        // nothing.
        m_state = ZqIpclibLinkState::Closing;
        runStoppingCallback(lock);
        // A copy, because the streams are closed without the lock and m_streams may change
        // meanwhile.
        StreamMap streams = m_streams;
        // With no stop reason the queued messages stay in m_sendQueue. Otherwise they are taken
        // out and noted under the lock, then completed without it, so that completion code may use
        // the link. The scoped unlock takes the lock back at the end of this block, as the code
        // below expects.
        if (m_stopReason != LinkStopReason::None) {
            MsgList queued;
            queued.swap(m_sendQueue);
            noteDropped(lock, queued);
            ScopedUnlock unlocked(lock);
            completeTaken(queued);
        }
        if (!streams.empty()) {
            lock.unlock();
            for (auto& [id, stream] : streams) {
                // The link is going down: each stream closes whatever the others answer.
                (void)stream->close(std::chrono::milliseconds::max());
            }
        } else {
            shutdownLinkWithCheck(lock);
        }
    } else if (m_state == ZqIpclibLinkState::Error) {
        // Leaving Error at once makes later linkError calls return early. m_shutdownStopRunning
        // stays true for the whole stretch without the lock and is cleared only when the lock is
        // back, just before the shutdown check.
        m_state = ZqIpclibLinkState::ShuttingDown;
        m_shutdownStopRunning = true;
        runStoppingCallback(lock);
        MsgList queued;
        // Unlike the Connected branch, this drops the queue whatever the stop reason is.
        queued.swap(m_sendQueue);
        noteDropped(lock, queued);
        StreamMap streams = m_streams;
        // Returns with the lock released. stopWorkers depends on that, since it locks m_lock
        // itself, and so does the explicit lock() further down.
        stopRecvWorker(lock);
        stopWorkers();
        completeTaken(queued);
        for (auto& [id, stream] : streams) {
            stream->shutdown();
        }
        lock.lock();
        m_shutdownStopRunning = false;
        shutdownLinkWithCheck(lock);
    }
    ZQIPC_TRACE(Link, "< linkId: {:#x}", m_id);
}

// Error lasts only until stop() turns it into ShuttingDown: a Connected link goes Connected,
// Error, ShuttingDown. A link that is Closing passes the check too, so a failure during an orderly
// close switches it to the forced path.
void ZqIpclibLinkUdsPosix::linkError(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    if (m_state == ZqIpclibLinkState::Closed || m_state == ZqIpclibLinkState::ShuttingDown) {
        return;
    }
    m_state = ZqIpclibLinkState::Error;
    stop(lock);
}

// For callers that do not hold m_lock; one that does must use the overload taking the lock, or it
// would lock twice.
void ZqIpclibLinkUdsPosix::linkError() {
    Lock lock(m_lock);
    linkError(lock);
}

void ZqIpclibLinkUdsPosix::stopRecvWorker(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    m_recvReady.Stop();
    // Moved out under the lock and reset outside it, so a handler waiting for m_lock can finish
    // even if the reset waits for it. stopWorkers later calls Stop on the moved-from member, which
    // the task type has to accept.
    auto recvReady = std::move(m_recvReady);
    lock.unlock();
    recvReady.Reset();
}

// Must be called without m_lock. The control stream is taken out under the lock, so a second call
// finds none, and it is stopped after unlocking so that its own code may take the lock.
void ZqIpclibLinkUdsPosix::stopWorkers() {
    Lock lock(m_lock);
    auto controlStream = std::move(m_controlStream);
    m_controlStream.reset();
    m_writeReady.Stop();
    m_recvReady.Stop();
    lock.unlock();
    if (controlStream) {
        controlStream->stop();
    }
}

void ZqIpclibLinkUdsPosix::linkStop(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    ZQIPC_ASSERT(m_state == ZqIpclibLinkState::Closed);
    // A link stopped for a recorded reason sends no notice, nor does one without a descriptor.
    if (m_stopReason == LinkStopReason::None && fd() != -1) {
        // The reason is a courtesy to a peer that may be gone already.
        (void)sendLinkCloseReason(lock, ZqIpclibMsgHeader::LinkStoppedTrxFlag);
    }
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::sendLinkCloseReason(Lock& lock, uint32_t reason) {
    ZQIPC_ASSERT(lock.owns_lock());
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    // Repeats the conditions of linkStop, so any other caller gets InvalidState instead of sending
    // a notice from a link that is still open.
    if (m_stopReason != LinkStopReason::None || m_state != ZqIpclibLinkState::Closed) {
        status = ZqIpcStatusCode::InvalidState;
    } else {
        // The notice is a bare header with only trxFlag set, encoded into its wire form and
        // written straight to the socket, past m_sendQueue.
        ZqIpclibMsgHeader notice;
        notice.trxFlag = reason;
        uint8_t wire[ZqIpclibMsgHeader::WireSize];
        notice.encode(wire);
        // MSG_DONTWAIT matters because m_lock is held: a full socket buffer gives an error at once
        // instead of blocking everyone who needs the lock.
        if (platform::socket::sendNoSignal(fd(), wire, sizeof(wire), MSG_DONTWAIT) <= 0) {
            status = ZqIpcStatusCode::Unexpected;
        }
    }
    ZQIPC_TRACE(Msg, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, status);
    return status;
}

}  // namespace sarvik::ipc
