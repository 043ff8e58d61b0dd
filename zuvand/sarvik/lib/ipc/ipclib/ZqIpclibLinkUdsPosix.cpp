#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibSocketWaitTask.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStreamCtrl.h"

#include "platform/socket/Socket.h"

namespace sarvik::ipc {

namespace {

// The file every check of this class reports, whichever of its files the check sits in.
constexpr char kAssertFile[] = "ZqIpclibLinkUdsPosix.cpp";
// How many pieces (headers and payload tails) one gathered write takes at most.
constexpr std::size_t kMaxIovecs = 256;
// A payload still to receive of at least this size is read straight into the message.
constexpr uint32_t kDirectReadThreshold = 4096;
// Reads of one receive pass while the socket keeps filling the room given.
constexpr int kMaxReadsPerPass = 16;

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

std::shared_ptr<ZqIpclibLinkUdsPosix> ZqIpclibLinkUdsPosix::makeConnecting(const _GUID& endpoint,
                                                                           sarvik::Flags<ZqIpclibLinkFlag> flags,
                                                                           LinkCallback stoppingCallback,
                                                                           LinkCallback closedCallback,
                                                                           ZqIpclibEndpointOptions options) {
    return std::make_shared<ZqIpclibLinkUdsPosix>(ConstructorKey(), endpoint, flags, std::move(stoppingCallback),
                                                  std::move(closedCallback), std::move(options));
}

std::shared_ptr<ZqIpclibLinkUdsPosix> ZqIpclibLinkUdsPosix::makeAccepting(
    const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags, LinkCallback closedCallback,
    std::shared_ptr<ZqIpclibLinkListener> listener, uint32_t channelSize, uint32_t peerVersion, uint64_t peerLinkId,
    uint32_t peerProcessId, const sarvik::PlatformString& clientProcessUsername,
    sarvik::Flags<ZqIpclibPeerInfoTrustFlag> trustFlags) {
    return std::make_shared<ZqIpclibLinkUdsPosix>(ConstructorKey(), endpoint, flags, std::move(closedCallback),
                                                  std::move(listener), channelSize, peerVersion, peerLinkId,
                                                  peerProcessId, clientProcessUsername, trustFlags);
}

ZqIpclibLinkUdsPosix::ZqIpclibLinkUdsPosix(const ConstructorKey&, const _GUID& endpoint,
                                           sarvik::Flags<ZqIpclibLinkFlag> flags, LinkCallback stoppingCallback,
                                           LinkCallback closedCallback, ZqIpclibEndpointOptions options)
    : ZqIpclibLink(ZqIpclibLink::ConstructorKey(), endpoint, flags, std::move(stoppingCallback),
                   std::move(closedCallback)),
      m_channelSize(DEFAULT_CHANNEL_SIZE),
      m_options(std::move(options)) {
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

ZqIpclibLinkUdsPosix::~ZqIpclibLinkUdsPosix() {
    ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x}", m_state, m_id);
    m_writeReady.Reset();
    m_sendWork.Reset();
    m_recvReady.Reset();
}

void ZqIpclibLinkUdsPosix::setPeerProcessId(uint32_t pid) {
    m_peerProcessId = pid;
    setPeerInfoTrustFlags(ZqIpclibPeerInfoTrustFlag::ProcessId);
}

void ZqIpclibLinkUdsPosix::setPeerCredentials(uint32_t pid, uint32_t uid) {
    setPeerProcessId(pid);
    m_peerUserId = uid;
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::start(std::shared_ptr<sarvik::task::TaskExecutor> executor,
                                            unsigned int& posixStatus) {
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    Lock lock(m_lock);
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
            const std::weak_ptr<ZqIpclibLinkUdsPosix> weakSelf =
                std::static_pointer_cast<ZqIpclibLinkUdsPosix>(shared_from_this());
            m_writeReady = makeSocketWaitTask(executor, m_socket, SocketEvent::Writable, [weakLink = weakSelf] {
                if (auto link = weakLink.lock()) {
                    Lock lock(link->m_lock);
                    link->performDeferredSend(lock);
                }
            });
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
    if (::getsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size <= 0) {
        size = static_cast<int>(DefaultRecvBufferSize);
    }
    m_recvBuffer = std::make_unique<ZqIpclibLinkBufferUdsPosix>(static_cast<uint32_t>(size));
    return ZqIpcStatusCode::Success;
}

sarvik::task::WaitTask ZqIpclibLinkUdsPosix::makeRecvReadyTask(std::function<void()> handler) {
    auto executor = m_executor.lock();
    if (!executor) {
        return {};
    }
    return makeSocketWaitTask(executor, m_socket, SocketEvent::Readable, std::move(handler));
}

// ---- send pass ---------------------------------------------------------------------------

void ZqIpclibLinkUdsPosix::startSending(Lock& lock) {
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    // Write at once instead of waiting for the send work to be scheduled: the caller is often
    // a receive callback answering a request, and a round trip would pay a thread hop per
    // direction otherwise. Completions, failures and anything left over stay with the send
    // work, since the caller may hold its stream's mutex.
    MsgList batch;
    batch.swap(m_sendQueue);
    m_deferredSendState = DeferredSendState::Sending;
    lock.unlock();
    MsgList written;
    uint64_t payload = 0;
    writeBatch(batch, written, payload);
    lock.lock();
    batch.splice(batch.begin(), written);
    m_sendQueue.splice(m_sendQueue.begin(), batch);
    queueDeferredSend(lock);
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::performDeferredSend(Lock& lock) {
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    ZQIPC_TRACE(Msg, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    if (m_deferredSendState == DeferredSendState::Sending) {
        return ZqIpcStatusCode::Success;
    }
    if (m_sendQueue.empty()) {
        m_deferredSendState = DeferredSendState::Idle;
        return ZqIpcStatusCode::Success;
    }

    uint64_t passPayload = 0;
    MsgList completed;
    MsgList failed;
    PassOutcome outcome = PassOutcome::Done;
    for (;;) {
        MsgList batch;
        batch.swap(m_sendQueue);
        m_deferredSendState = DeferredSendState::Sending;
        lock.unlock();
        outcome = writeBatch(batch, completed, passPayload);
        lock.lock();
        if (batch.empty()) {
            if (outcome == PassOutcome::Yield && m_sendQueue.empty()) {
                outcome = PassOutcome::Done;  // nothing left to hand back for
            }
            if (m_state == ZqIpclibLinkState::Closing || isStopping()) {
                // A stop that came while this pass wrote could not close the link: do it now.
                outcome = PassOutcome::Closing;
            }
            if (m_sendQueue.empty() || outcome != PassOutcome::Done) {
                break;
            }
            continue;
        }
        if (isStopping() || m_stopReason != LinkStopReason::None) {
            failed.splice(failed.end(), batch);
            failed.splice(failed.end(), m_sendQueue);
            outcome = PassOutcome::Closing;
            break;
        }
        m_sendQueue.splice(m_sendQueue.begin(), batch);
        break;
    }

    // Everything written and nothing new: the next send starts a pass again, so there is no
    // need for another writable event just to find the queue empty. A pass that only used up
    // its budget is followed by the send work at once; only a full socket waits for writable.
    const bool drained = outcome == PassOutcome::Done && m_sendQueue.empty();
    if (drained) {
        m_deferredSendState = DeferredSendState::Idle;
    } else if (outcome == PassOutcome::Yield) {
        m_deferredSendState = DeferredSendState::Queued;
    } else {
        m_deferredSendState = DeferredSendState::WaitWritable;
    }
    lock.unlock();
    completeAll(completed, ZqIpcStatusCode::Success);
    completeTaken(failed);
    lock.lock();

    switch (outcome) {
    case PassOutcome::Done:
        if (!drained) {
            m_writeReady.Start();
        }
        break;
    case PassOutcome::Yield:
        lock.unlock();
        m_sendWork.Submit(weak_from_this());
        lock.lock();
        break;
    case PassOutcome::More:
        m_writeReady.Start();
        break;
    case PassOutcome::Failed:
        m_stopReason = LinkStopReason::Error;
        stop(lock);
        break;
    case PassOutcome::Closing:
        if (!shutdownLinkWithCheck(lock)) {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            if (m_state != ZqIpclibLinkState::Closed && !isStopping()) {
                m_writeReady.Start();
            }
        }
        break;
    }
    if (!lock.owns_lock()) {
        lock.lock();
    }
    ZQIPC_TRACE(Msg, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpclibLinkUdsPosix::PassOutcome ZqIpclibLinkUdsPosix::writeBatch(MsgList& batch, MsgList& completed,
                                                                   uint64_t& passPayload) {
    std::array<iovec, kMaxIovecs> pieces;
    while (!batch.empty()) {
        // Messages written before this pass (by startSending) only wait for their completion.
        if (batch.front()->isSent()) {
            completed.splice(completed.end(), batch, batch.begin());
            continue;
        }
        // Gather from the front, up to the message that brings the pass over its budget.
        std::size_t count = 0;
        std::size_t total = 0;
        uint64_t gatheredPayload = passPayload;
        for (auto it = batch.begin(); it != batch.end() && count + 2 <= pieces.size(); ++it) {
            ZqIpclibMsg& msg = **it;
            if (!msg.isHeaderSent()) {
                pieces[count++] = {const_cast<uint8_t*>(msg.getUnsentHeader()), msg.getUnsentHeaderSize()};
                total += msg.getUnsentHeaderSize();
            }
            if (msg.getRemaining() != 0) {
                pieces[count++] = {const_cast<uint8_t*>(msg.getUnsentPayload()), msg.getRemaining()};
                total += msg.getRemaining();
            }
            gatheredPayload += msg.getSize();
            if (gatheredPayload > m_channelSize) {
                break;
            }
        }

        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = count;
        ssize_t written = platform::socket::SendMessageNoSignal(fd(), &message, MSG_DONTWAIT);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && wouldBlock(errno)) {
            return PassOutcome::More;
        }
        if (written <= 0) {
            ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x} failed to send message - rv: {} errno: {}", m_state, m_id,
                        written, errno);
            return PassOutcome::Failed;
        }

        m_sentBytes += static_cast<uint64_t>(written);
        auto left = static_cast<std::size_t>(written);
        while (left != 0) {
            ZqIpclibMsg& msg = *batch.front();
            const auto step = static_cast<uint32_t>(
                std::min<std::size_t>(left, msg.getUnsentHeaderSize() + static_cast<std::size_t>(msg.getRemaining())));
            m_sentUsefulBytes += msg.markSent(step);
            left -= step;
            if (!msg.isSent()) {
                break;
            }
            passPayload += msg.getSize();
            completed.splice(completed.end(), batch, batch.begin());
        }
        if (static_cast<std::size_t>(written) < total) {
            return PassOutcome::More;
        }
        if (passPayload > m_channelSize) {
            return PassOutcome::Yield;
        }
    }
    return PassOutcome::Done;
}

void ZqIpclibLinkUdsPosix::completeAll(MsgList& msgs, ZqIpcStatusCode status) {
    for (auto& msg : msgs) {
        if (status == ZqIpcStatusCode::Success) {
            ZQIPC_ASSERT_IN(kAssertFile, msg->getRemaining() == 0);
        }
        msg->sendComplete(status);
    }
    msgs.clear();
}

void ZqIpclibLinkUdsPosix::completeTaken(MsgList& msgs) {
    for (auto& msg : msgs) {
        msg->sendComplete(msg->isSent() ? ZqIpcStatusCode::Success : ZqIpcStatusCode::StreamClosed);
    }
    msgs.clear();
}

// ---- receive pass ------------------------------------------------------------------------

ZqIpcStatusCode ZqIpclibLinkUdsPosix::recv(StreamMap& streams) {
    ZQIPC_TRACE(Msg, "> linkId: {:#x}", m_id);
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    bool peerStopped = false;
    // A read that filled all the room it had leaves more in the socket: reading on is cheaper
    // than a trip through the reactor for the next readable event.
    for (int reads = 0; reads < kMaxReadsPerPass; ++reads) {
        m_recvBuffer->resetProcessedData();
        if (m_recvBuffer->getRemainingBufferSize() == 0) {
            linkError();
            return ZqIpcStatusCode::ProtocolError;
        }
        bool filledRoom = false;
        status = readSocket(filledRoom);
        if (status != ZqIpcStatusCode::Success) {
            Lock lock(m_lock);
            m_stopReason = LinkStopReason::Error;
            linkError(lock);
            ZQIPC_TRACE(Msg, "< linkId: {:#x}, status: {}", m_id, status);
            return status;
        }
        status = parseReceived(streams, peerStopped);
        if (status != ZqIpcStatusCode::Success || peerStopped || !filledRoom) {
            break;
        }
        // The streams start on what they have while this pass reads on.
        for (auto& [id, stream] : streams) {
            stream->deferredDispatch();
        }
    }

    Lock lock(m_lock);
    if (peerStopped) {
        m_stopReason = LinkStopReason::PeerStopped;
        ZQIPC_TRACE(Link, "- state: {}, linkId: {:#x}, stop link per peer state.", m_state, m_id);
        stop(lock);
    } else if (status != ZqIpcStatusCode::Success) {
        m_stopReason = LinkStopReason::Error;
        ZQIPC_TRACE(Link, "- state: {}, linkId: {:#x}, stop link per error.", m_state, m_id);
        linkError(lock);
    } else if (m_recvReady && m_state != ZqIpclibLinkState::Closed && !isStopping()) {
        m_recvReady.Start();
    }
    ZQIPC_TRACE(Msg, "< linkId: {:#x}, status: {}", m_id, status);
    return status;
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::readSocket(bool& filledRoom) {
    // The rest of a large payload goes straight into its message, what follows into the buffer.
    std::array<iovec, 2> pieces{};
    std::size_t count = 0;
    uint32_t direct = 0;
    if (m_receivingMsg && m_recvBuffer->getRemainingDataSize() == 0 &&
        m_receivingMsg->getRemaining() >= kDirectReadThreshold) {
        direct = m_receivingMsg->getRemaining();
        pieces[count++] = {m_receivingMsg->getFillPtr(), direct};
    }
    pieces[count++] = {m_recvBuffer->getRemainingBufferPtr(), m_recvBuffer->getRemainingBufferSize()};
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    ssize_t received = 0;
    do {
        received = ::recvmsg(fd(), &message, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);

    if (received == 0 || (received < 0 && !wouldBlock(errno))) {
        ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x} failed to receive data - rv: {}, errno: {}", m_state, m_id,
                    received, received < 0 ? errno : 0);
        return ZqIpcStatusCode::ProtocolError;
    }
    if (received < 0) {
        return ZqIpcStatusCode::Success;  // nothing to read: parse what the buffer holds
    }
    filledRoom = static_cast<std::size_t>(received) == direct + m_recvBuffer->getRemainingBufferSize();
    m_recvBytes += static_cast<uint64_t>(received);
    const auto intoMsg = static_cast<uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(received), direct));
    if (intoMsg != 0) {
        m_receivingMsg->markFilled(intoMsg);
        m_recvUsefulBytes += intoMsg;
    }
    m_recvBuffer->addDataSize(static_cast<uint32_t>(received) - intoMsg);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::parseReceived(StreamMap& streams, bool& peerStopped) {
    ZqIpclibLinkBufferUdsPosix& buffer = *m_recvBuffer;
    for (;;) {
        if (m_receivingMsg) {
            const uint32_t take = std::min(buffer.getRemainingDataSize(), m_receivingMsg->getRemaining());
            if (take != 0) {
                std::memcpy(m_receivingMsg->getFillPtr(), buffer.getRemainingDataPtr(), take);
                m_receivingMsg->markFilled(take);
                m_recvUsefulBytes += take;
                buffer.processDataSize(take);
            }
            if (m_receivingMsg->getRemaining() != 0) {
                return ZqIpcStatusCode::Success;
            }
            auto complete = std::move(m_receivingMsg);
            m_receivingMsg.reset();
            const ZqIpcStatusCode status = deliver(std::move(complete), streams);
            if (status != ZqIpcStatusCode::Success) {
                return status;
            }
        }
        if (buffer.getRemainingDataSize() < ZqIpclibMsgHeader::WireSize) {
            return ZqIpcStatusCode::Success;
        }
        const ZqIpclibMsgHeader header = ZqIpclibMsgHeader::decode(buffer.getRemainingDataPtr());
        buffer.processDataSize(ZqIpclibMsgHeader::WireSize);
        if (header.isLinkStoppedNotice()) {
            ZQIPC_TRACE(Link, "- state: {}, linkId: {:#x}, peer link set trxFlag as stopped.", m_state, m_id);
            peerStopped = true;
            return ZqIpcStatusCode::Success;
        }
        if (header.size > ZqIpclibMsg::MaxPayloadSize) {
            ZQIPC_TRACE(Link, "- linkId: {:#x}, peer announced a payload of {} bytes", m_id, header.size);
            return ZqIpcStatusCode::ProtocolError;
        }
        auto msg = ZqIpclibMsg::makeReceivedMsg(header);
        if (msg->reservePayload() != ZqIpcStatusCode::Success) {
            return ZqIpcStatusCode::OutOfMemory;
        }
        m_receivingMsg = std::move(msg);
    }
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::deliver(std::shared_ptr<ZqIpclibMsg> msg, StreamMap& streams) {
    const uint64_t source = msg->getType() == ZqIpclibMsgType::OpenAck ? 0 : msg->getSrcStreamId();
    const uint64_t destination = msg->getDestStreamId();
    auto stream = recvFindStream(source, destination, streams);
    if (!stream) {
        return ZqIpcStatusCode::Success;  // unknown or mismatched stream: dropped
    }
    const ZqIpcStatusCode status = stream->recvMessage(std::move(msg));
    if (status == ZqIpcStatusCode::InvalidState) {
        streams.erase(destination);
        return ZqIpcStatusCode::Success;
    }
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Link, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, status);
    }
    return status;
}

// ---- stop paths --------------------------------------------------------------------------

void ZqIpclibLinkUdsPosix::stop(Lock& lock) {
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    if (m_state == ZqIpclibLinkState::Connected) {
        m_state = ZqIpclibLinkState::Closing;
        runStoppingCallback(lock);
        StreamMap streams = m_streams;
        if (m_stopReason != LinkStopReason::None) {
            MsgList queued;
            queued.swap(m_sendQueue);
            lock.unlock();
            completeTaken(queued);
            lock.lock();
        }
        if (!streams.empty()) {
            lock.unlock();
            for (auto& [id, stream] : streams) {
                stream->close(std::chrono::milliseconds::max());
            }
        } else {
            shutdownLinkWithCheck(lock);
        }
    } else if (m_state == ZqIpclibLinkState::Error) {
        m_state = ZqIpclibLinkState::ShuttingDown;
        m_shutdownStopRunning = true;
        runStoppingCallback(lock);
        MsgList queued;
        queued.swap(m_sendQueue);
        StreamMap streams = m_streams;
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

void ZqIpclibLinkUdsPosix::linkError(Lock& lock) {
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", m_state, m_id);
    if (m_state == ZqIpclibLinkState::Closed || m_state == ZqIpclibLinkState::ShuttingDown) {
        return;
    }
    m_state = ZqIpclibLinkState::Error;
    stop(lock);
}

void ZqIpclibLinkUdsPosix::linkError() {
    Lock lock(m_lock);
    linkError(lock);
}

void ZqIpclibLinkUdsPosix::stopRecvWorker(Lock& lock) {
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    m_recvReady.Stop();
    auto recvReady = std::move(m_recvReady);
    lock.unlock();
    recvReady.Reset();
}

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
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    ZQIPC_ASSERT_IN(kAssertFile, m_state == ZqIpclibLinkState::Closed);
    if (m_stopReason == LinkStopReason::None && fd() != -1) {
        sendLinkCloseReason(lock, ZqIpclibMsgHeader::LinkStoppedTrxFlag);
    }
}

ZqIpcStatusCode ZqIpclibLinkUdsPosix::sendLinkCloseReason(Lock& lock, uint32_t reason) {
    ZQIPC_ASSERT_IN(kAssertFile, lock.owns_lock());
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    if (m_stopReason != LinkStopReason::None || m_state != ZqIpclibLinkState::Closed) {
        status = ZqIpcStatusCode::InvalidState;
    } else {
        ZqIpclibMsgHeader notice;
        notice.trxFlag = reason;
        uint8_t wire[ZqIpclibMsgHeader::WireSize];
        notice.encode(wire);
        if (platform::socket::SendNoSignal(fd(), wire, sizeof(wire), MSG_DONTWAIT) <= 0) {
            status = ZqIpcStatusCode::Unexpected;
        }
    }
    ZQIPC_TRACE(Msg, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, status);
    return status;
}

}  // namespace sarvik::ipc
