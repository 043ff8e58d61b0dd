// The receive pass of the Unix-domain link: reads into the link's buffer (the rest of a large
// payload straight into its message), cuts the bytes into messages and routes each to its
// stream by destination id; the peer's link-stopped notice ends the pass.
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

namespace sarvik::ipc {

namespace {

// A payload still to receive of at least this size is read straight into the message.
constexpr uint32_t kDirectReadThreshold = 4096;
// Behind such a payload the buffer takes only this much: the next large payload's header and
// first bytes, so that its rest too goes straight into its message instead of being copied.
constexpr uint32_t kBufferBehindDirectRead = 8192;
// Reads of one receive pass while the socket keeps filling the room given.
constexpr int kMaxReadsPerPass = 16;

}  // namespace

ZqIpcStatusCode ZqIpclibLinkUdsPosix::recv(StreamMap& streams) {
    ZQIPC_TRACE(Msg, "> linkId: {:#x}", m_id);
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    bool peerStopped = false;
    // A read that filled all the room it had leaves more in the socket: reading on is cheaper
    // than a trip through the reactor for the next readable event. The bound is looked at
    // before every read, the first included: the handlers may have answered past it since the
    // pass was armed.
    for (int reads = 0; reads < kMaxReadsPerPass && !holdsOverBound(); ++reads) {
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
        // The send pass that drains the queue, or the handler that takes the backlog down,
        // starts reading again.
        if (holdsOverBound()) {
            pauseReading(lock);
        } else {
            m_recvReady.Start();
        }
    }
    ZQIPC_TRACE(Msg, "< linkId: {:#x}, status: {}", m_id, status);
    return status;
}

uint32_t ZqIpclibLinkUdsPosix::backlogRoom() const {
    const uint64_t bound = m_maxQueuedBytes.load(std::memory_order_relaxed);
    const uint64_t held = getRecvBacklogBytes();
    const uint64_t left = held < bound ? bound - held : 0;
    return static_cast<uint32_t>(std::clamp<uint64_t>(left, ZqIpclibMsgHeader::WireSize, UINT32_MAX));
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
    const uint32_t room =
        std::min(direct == 0 ? m_recvBuffer->getRemainingBufferSize()
                             : std::min(m_recvBuffer->getRemainingBufferSize(), kBufferBehindDirectRead),
                 backlogRoom());
    pieces[count++] = {m_recvBuffer->getRemainingBufferPtr(), room};
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    ssize_t received = 0;
    do {
        received = ::recvmsg(fd(), &message, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);

    if (received == 0 || (received < 0 && !wouldBlock(errno))) {
        const int error = received < 0 ? errno : 0;
        ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x} failed to receive data - rv: {}, errno: {}", getState(), m_id,
                    received, error);
        return ZqIpcStatusCode::ProtocolError;
    }
    if (received < 0) {
        return ZqIpcStatusCode::Success;  // nothing to read: parse what the buffer holds
    }
    filledRoom = static_cast<std::size_t>(received) == std::size_t{direct} + room;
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
            ZQIPC_TRACE(Link, "- state: {}, linkId: {:#x}, peer link set trxFlag as stopped.", getState(), m_id);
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
        refuseLateOpenAck(*msg);
        return ZqIpcStatusCode::Success;  // unknown or mismatched stream: dropped
    }
    const ZqIpcStatusCode status = stream->recvMessage(msg);
    if (status == ZqIpcStatusCode::InvalidState) {
        refuseLateOpenAck(*msg);
        streams.erase(destination);
        return ZqIpcStatusCode::Success;
    }
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Link, "< m_state: {}, linkId: {:#x}, status: {}", getState(), m_id, status);
    }
    return status;
}

void ZqIpclibLinkUdsPosix::refuseLateOpenAck(const ZqIpclibMsg& msg) {
    if (msg.getType() != ZqIpclibMsgType::OpenAck || msg.getStatus() != ZqIpcStatusCode::Success) {
        return;
    }
    // The opener gave up before the peer accepted: the peer's half must not stay open until the
    // link ends. The Shutdown comes from the opener's id, which the peer's stream knows as its peer.
    ZQIPC_TRACE(Link, "- linkId: {:#x}, stream {:#x} accepted after its opener {:#x} gave up", m_id,
                msg.getSrcStreamId(), msg.getDestStreamId());
    // Best effort: a link that cannot send is stopping, and the peer's stream ends with it.
    (void)send(ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType::Shutdown, {}, ZqIpcStatusCode::Success, nullptr,
                                          msg.getDestStreamId(), msg.getSrcStreamId(), 0, nullptr,
                                          [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}));
}

}  // namespace sarvik::ipc
