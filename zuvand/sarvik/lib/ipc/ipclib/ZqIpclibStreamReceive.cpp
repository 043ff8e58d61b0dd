// Receiving on a stream: taking messages from the link, dispatching them to the owner one at a
// time, the end-of-stream message, and closing (Close, CloseAck, close timer, link loss).
#include <chrono>

#include "sarvik/lib/ipc/ipclib/ZqIpcLittleEndian.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

namespace sarvik::ipc {

namespace {

// Completion handler that does nothing, for messages this file makes only to place in a stream's
// own queue: they are not sent, so no outcome has to be reported.
void ignoreCompletion(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}

// An Open payload is a four-byte little-endian name length followed by the name. The size test
// comes first because it keeps both the four-byte load and the later size minus 4 in range. With a
// size of 12, name lengths 1 to 8 pass, while 0 and 9 fail. The control stream reads the name
// without checking it again, so it relies on this test.
bool isValidOpen(const ZqIpclibMsg& msg) {
    if (msg.getDestStreamId() != 0 || msg.getSize() <= 4) {
        return false;
    }
    const uint32_t nameLength = loadLittleEndian<uint32_t>(msg.getBuffer());
    return nameLength != 0 && nameLength <= msg.getSize() - 4;
}

// What a queued message counts for in its link's receive backlog.
uint64_t backlogSize(const ZqIpclibMsg& msg) {
    // The same sum is added when a message is queued and taken off when it is handled or dropped,
    // so both sides must use this function for the link's count to balance. An empty message still
    // counts for its header.
    return uint64_t{ZqIpclibMsgHeader::WireSize} + msg.getSize();
}

}  // namespace

// Queues a whole message but does not start its delivery; deferredDispatch does that. The bytes
// are counted before takeMessage looks at the message, so one it refuses still shows in the
// totals.
ZqIpcStatusCode ZqIpclibStream::recvMessage(std::shared_ptr<ZqIpclibMsg> msg) {
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Msg, "> state: {}, streamId: {:#x}, msgId: {}, msgType: {}, size: {}", m_state, m_id, msg->getId(),
                msg->getType(), msg->getSize());
    if (!takesMessages()) {
        return ZqIpcStatusCode::InvalidState;
    }
    countReceived(msg->getSize());
    return takeMessage(std::move(msg));
}

// Collects the blocks of one message in m_partialMsg and hands the result to takeMessage once a
// block carries LastBlock. Until then Success means just that the block was stored. A block that
// fails to append also discards what was collected, so the next message has to begin with a first
// block.
ZqIpcStatusCode ZqIpclibStream::recvBlock(const void* blockHeader, const uint8_t* data) {
    const ZqIpclibMsgHeader header = ZqIpclibMsgHeader::decode(static_cast<const uint8_t*>(blockHeader));
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Msg, "> state: {}, streamId: {:#x}, msgType: {}, size: {}, flags: {:#x}", m_state, m_id,
                static_cast<ZqIpclibMsgType>(header.type), header.size, header.flags);
    if (!takesMessages()) {
        return ZqIpcStatusCode::InvalidState;
    }
    if (data == nullptr && header.size != 0) {
        return ZqIpcStatusCode::InvalidParam;
    }
    countReceived(header.size);
    const ZqIpcStatusCode status = appendBlock(header, data);
    if (status != ZqIpcStatusCode::Success || (header.flags & static_cast<uint32_t>(ZqIpclibMsgFlag::LastBlock)) == 0) {
        if (status != ZqIpcStatusCode::Success) {
            m_partialMsg.reset();
            ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}", m_state, m_id, status);
        }
        return status;
    }
    // The finished message leaves m_partialMsg before it is judged, so even if takeMessage refuses
    // it, the next first block finds the slot empty.
    auto complete = std::move(m_partialMsg);
    m_partialMsg.reset();
    const ZqIpcStatusCode taken = takeMessage(std::move(complete));
    // No receive pass of a link follows a block: start the delivery here.
    queueDispatch();
    return taken;
}

// Expects m_mutex to be held. The grown message is built aside and replaces m_partialMsg only
// after every copy has succeeded; on failure the old one stays and recvBlock drops it. For blocks
// of 100 and 50 bytes, the second call has held 100, makes a message of 150, and copies the 100
// old bytes before the 50 new ones.
ZqIpcStatusCode ZqIpclibStream::appendBlock(const ZqIpclibMsgHeader& header, const uint8_t* data) {
    const bool first = (header.flags & static_cast<uint32_t>(ZqIpclibMsgFlag::FirstBlock)) != 0;
    if (first == (m_partialMsg != nullptr)) {
        return ZqIpcStatusCode::ProtocolError;  // a first block over a message not finished, or a later one without
    }
    if (!first && (header.type != static_cast<uint32_t>(m_partialMsg->getType()) ||
                   header.srcStreamId != m_partialMsg->getSrcStreamId() ||
                   header.destStreamId != m_partialMsg->getDestStreamId())) {
        return ZqIpcStatusCode::ProtocolError;  // a block of another message
    }
    const uint32_t held = first ? 0 : m_partialMsg->getSize();
    // Written as a subtraction because held plus header.size could wrap in 32 bits. The
    // subtraction itself cannot wrap, since held passed this same test on the earlier blocks.
    if (header.size > ZqIpclibMsg::MaxPayloadSize - held) {
        return ZqIpcStatusCode::ProtocolError;
    }
    // The message is remade one block larger each time: nothing calls this on a hot path.
    ZqIpclibMsgHeader grown = first ? header : ZqIpclibMsgHeader{};
    // A later block adds only its payload: type, flags, status and stream ids stay those of the
    // first block.
    if (!first) {
        grown.type = static_cast<uint32_t>(m_partialMsg->getType());
        grown.flags = m_partialMsg->getFlags().Value();
        grown.status = static_cast<uint32_t>(m_partialMsg->getStatus());
        grown.srcStreamId = m_partialMsg->getSrcStreamId();
        grown.destStreamId = m_partialMsg->getDestStreamId();
    }
    // The assembled message does not carry LastBlock, even when a single block is both first and
    // last.
    grown.flags &= ~static_cast<uint32_t>(ZqIpclibMsgFlag::LastBlock);
    grown.size = held + header.size;
    auto msg = ZqIpclibMsg::makeReceivedMsg(grown);
    ZqIpcStatusCode status = msg->reservePayload();
    if (status == ZqIpcStatusCode::Success && held != 0) {
        status = msg->appendData(held, m_partialMsg->getBuffer());
    }
    if (status == ZqIpcStatusCode::Success && header.size != 0) {
        status = msg->appendData(header.size, data);
    }
    if (status == ZqIpcStatusCode::Success) {
        m_partialMsg = std::move(msg);
    }
    return status;
}

// In Closing, messages are taken only while this side waits for the answer to its own Close. Once
// the peer's Close has been handled, anything further from it is refused with InvalidState. Reads
// the state, so m_mutex must be held.
bool ZqIpclibStream::takesMessages() const {
    return m_state == ZqIpclibStreamState::Connecting || m_state == ZqIpclibStreamState::Connected ||
           (m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::LocalCloseSent);
}

// Called once per message or per block, so the header is counted for each block. Blocks of 100 and
// 50 bytes add 150 to the useful bytes, and 150 plus two headers to the total.
void ZqIpclibStream::countReceived(uint32_t payloadSize) {
    m_recvBytes += payloadSize + uint64_t{ZqIpclibMsgHeader::WireSize};
    m_recvUsefulBytes += payloadSize;
}

// Sorts a message with m_mutex held. An OpenAck completes the waiting connect at once and is not
// queued. Close and CloseAck go into the same queue as data, so the owner receives what the peer
// sent earlier before the close takes effect.
ZqIpcStatusCode ZqIpclibStream::takeMessage(std::shared_ptr<ZqIpclibMsg> msg) {
    switch (msg->getType()) {
        case ZqIpclibMsgType::OpenAck:
            completeConnectExistingLink(msg->getStatus(), msg->getFlags().Value(), msg->getSrcStreamId(),
                                        ConnectExistingLinkState::ConnectExistingLinkStateCompleteByAck);
            return ZqIpcStatusCode::Success;
        case ZqIpclibMsgType::Open:
            if (!isValidOpen(*msg)) {
                ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}", m_state, m_id,
                            ZqIpcStatusCode::ProtocolError);
                return ZqIpcStatusCode::ProtocolError;
            }
            break;
        case ZqIpclibMsgType::Close:
        case ZqIpclibMsgType::CloseAck:
            // A conforming peer never closes a link's control stream.
            if (getFlags().Test(ZqIpclibStreamFlag::ControlStream)) {
                return ZqIpcStatusCode::ProtocolError;
            }
            break;
        case ZqIpclibMsgType::Msg:
            // Only this side marks the end of a stream; an empty message from the peer would be
            // taken for it.
            if (msg->getSize() == 0) {
                ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}, empty data message", m_state, m_id,
                            ZqIpcStatusCode::ProtocolError);
                return ZqIpcStatusCode::ProtocolError;
            }
            ++m_recvUsefulMsgs;
            break;
        default:
            break;
    }
    addIncomingMessage(std::move(msg));
    return ZqIpcStatusCode::Success;
}

// Appends to the queue without starting a dispatch; the callers see to that. A stream that has
// left its link still charges the former one, as the end of stream or a local CloseAck can be
// queued late.
void ZqIpclibStream::addIncomingMessage(std::shared_ptr<ZqIpclibMsg> msg) {
    msg->setReceivingStream(shared_from_this());
    // As backlogLink(), without a copy of the pointer on the path of every message.
    if (m_link) {
        m_link->noteRouted(backlogSize(*msg));
    } else if (auto formerLink = m_formerLink.lock()) {
        formerLink->noteRouted(backlogSize(*msg));
    }
    m_incomingMsgs.push_back(std::move(msg));
}

// May return null once the stream has left its link and that link is gone, so callers test the
// result.
std::shared_ptr<ZqIpclibLink> ZqIpclibStream::backlogLink() const {
    return m_link ? m_link : m_formerLink.lock();
}

// Gives the link back what the discarded messages were charged for; clearing the list alone would
// leave its backlog too high for good.
void ZqIpclibStream::dropIncomingMessages() {
    uint64_t dropped = 0;
    for (const auto& msg : m_incomingMsgs) {
        dropped += backlogSize(*msg);
    }
    m_incomingMsgs.clear();
    if (auto link = backlogLink(); link && dropped != 0) {
        link->noteTaken(dropped);
    }
}

void ZqIpclibStream::deferredDispatch() {
    platform::thread::MutexLock lock(m_mutex);
    queueDispatch();
}

// Keeps at most one dispatch pending or running, which is what makes the owner's callbacks come
// one at a time. Nothing needs submitting in Running, because dispatch looks at the queue again
// before it stops. Needs m_mutex held.
void ZqIpclibStream::queueDispatch() {
    if (!m_dispatchInstalled || m_incomingMsgs.empty() || m_dispatchState != StreamDispatchState::Idle) {
        return;
    }
    m_dispatchState = StreamDispatchState::Queued;
    m_dispatchTask.Submit(shared_from_this());
}

// Takes the whole queue as a batch and handles it with the mutex released, because the handlers
// lock it themselves and the owner may call close from its callback. Messages arriving meanwhile
// collect in m_incomingMsgs for the next round. Idle is set under the same lock that saw the queue
// empty, so a message added afterwards submits a new dispatch and is not stranded.
void ZqIpclibStream::dispatch() {
    platform::thread::MutexLock lock(m_mutex);
    while (!m_incomingMsgs.empty()) {
        m_dispatchState = StreamDispatchState::Running;
        std::list<std::shared_ptr<ZqIpclibMsg>> batch;
        batch.swap(m_incomingMsgs);
        // Held for the batch: the stream may leave its link in one of the handlers.
        const std::shared_ptr<ZqIpclibLink> link = backlogLink();
        lock.unlock();
        for (const auto& msg : batch) {
            switch (msg->getType()) {
                case ZqIpclibMsgType::Open:
                case ZqIpclibMsgType::Msg:
                    onProtoMsg(msg);
                    break;
                case ZqIpclibMsgType::Close:
                    onProtoClose();
                    break;
                case ZqIpclibMsgType::CloseAck:
                    onProtoCloseAck();
                    break;
                case ZqIpclibMsgType::Shutdown:
                    shutdown();
                    break;
                default:
                    break;  // None and unknown types are skipped
            }
            if (link) {
                // Released after the handler returns, so a slow owner keeps its messages counted
                // in the link's backlog.
                link->noteTaken(backlogSize(*msg));
            }
        }
        lock.lock();
        batch.clear();
    }
    m_dispatchState = StreamDispatchState::Idle;
}

// Runs the owner's callback without the mutex. An empty message is the local end-of-stream mark,
// as takeMessage refuses empty ones from the peer, and after it the stream is taken off its link.
void ZqIpclibStream::onProtoMsg(const std::shared_ptr<ZqIpclibMsg>& msg) {
    ZQIPC_TRACE(Msg, "> state: {}, streamId: {:#x}, msgId: {}, msgType: {}, size: {}", getState(), m_id, msg->getId(),
                msg->getType(), msg->getSize());
    m_onRecv(ZqIpcStatusCode::Success, msg);
    if (msg->getSize() != 0) {
        return;
    }
    platform::thread::MutexLock lock(m_mutex);
    if (m_emptyMessageState == EmptyMessageState::Queued) {
        m_emptyMessageState = EmptyMessageState::Delivered;
    }
    // If the owner called close from its callback, the state is already closed and no second
    // CloseAck goes out. The answer has to come before shutdownStream, which clears m_link.
    if (m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::PeerCloseReceived) {
        // The owner did not answer the peer's close from its callback: answer as close would.
        answerPeerClose();
    }
    shutdownStream();
}

// When the peer closes first, the owner is told through the end-of-stream message, and the
// CloseAck waits until it calls close or its callback returns. When both sides have sent a Close,
// the peer's Close serves as the answer and no CloseAck is sent. In other states it is ignored.
void ZqIpclibStream::onProtoClose() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state == ZqIpclibStreamState::Connected) {
        m_state = ZqIpclibStreamState::Closing;
        m_closePhase = StreamClosePhase::PeerCloseReceived;
        queueEmptyMsg();
    } else if (m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::LocalCloseSent) {
        m_closeTimer.Stop();
        m_closePhase = StreamClosePhase::Completed;
        closeStream();
    }
}

// Also handles the CloseAck that close queues locally when the link takes no more. One that
// arrives after the timer has expired finds another state and changes nothing.
void ZqIpclibStream::onProtoCloseAck() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::LocalCloseSent) {
        m_closeTimer.Stop();
        m_closePhase = StreamClosePhase::Completed;
        closeStream();
    }
}

// Leaves the stream on its link; onProtoMsg removes it after the end of stream has been delivered.
// Needs m_mutex held.
void ZqIpclibStream::answerPeerClose() {
    if (m_link) {
        // Best effort: a link that cannot send is stopping, and the peer's stream ends with it.
        (void)m_link->send(makeControlMsg(static_cast<uint32_t>(ZqIpclibMsgType::CloseAck), 0, ZqIpcStatusCode::Success,
                                          m_peerStreamId.load()));
    }
    m_state = ZqIpclibStreamState::StreamStateClosed;
}

// Starts a close and returns without waiting for the peer; with dispatch installed, the owner
// learns of the end by the empty message. Closing a closed stream succeeds, while a second close
// during the wait for the peer gives InvalidState. A connect still waiting is completed with
// StreamClosed. A timeout of milliseconds::max() means no timer, so the wait lasts until an answer
// or a shutdown.
ZqIpcStatusCode ZqIpclibStream::close(std::chrono::milliseconds timeout) {
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Stream, "> state: {}, streamId: {:#x}", m_state, m_id);
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    if (m_state == ZqIpclibStreamState::StreamStateClosed) {
        status = ZqIpcStatusCode::Success;
    } else if (m_connectExistingLinkState == ConnectExistingLinkState::ConnectExistingLinkStateWaiting) {
        completeConnectExistingLink(ZqIpcStatusCode::StreamClosed, 0, 0,
                                    ConnectExistingLinkState::ConnectExistingLinkStateComplete);
    } else if (m_state == ZqIpclibStreamState::Connected) {
        m_state = ZqIpclibStreamState::Closing;
        m_closePhase = StreamClosePhase::LocalCloseSent;
        auto closeMsg = makeControlMsg(static_cast<uint32_t>(ZqIpclibMsgType::Close), 0, ZqIpcStatusCode::Success,
                                       m_peerStreamId.load());
        const bool queued = m_link && m_link->send(std::move(closeMsg)) == ZqIpcStatusCode::Success;
        if (!m_dispatchInstalled) {
            // Before completeConnect nothing is dispatched, so no answer could be taken: the
            // close completes here (the peer still gets the Close when the link took it).
            m_closePhase = StreamClosePhase::Completed;
            closeStream();
        } else if (!queued) {
            // The link takes nothing more: complete the close as if the peer had answered.
            auto localAck = ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType::CloseAck, {}, ZqIpcStatusCode::Success, nullptr,
                                                       m_peerStreamId.load(), m_id, 0, nullptr, &ignoreCompletion);
            addIncomingMessage(std::move(localAck));
            queueDispatch();
        } else if (timeout != std::chrono::milliseconds::max()) {
            startCloseTimer(timeout);
        }
    } else if (m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::PeerCloseReceived) {
        answerPeerClose();
    } else {
        status = ZqIpcStatusCode::InvalidState;
    }
    ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}", m_state, m_id, status);
    return status;
}

void ZqIpclibStream::startCloseTimer(std::chrono::milliseconds timeout) {
    auto executor = m_executor.lock();
    if (!executor) {
        return;
    }
    // The stream owns this timer, so a strong pointer in the callback would form a cycle and keep
    // the stream alive.
    m_closeTimer = sarvik::task::CreateTimerTask(executor, [weakStream = weak_from_this()] {
        if (auto stream = weakStream.lock()) {
            stream->onCloseTimerExpired();
        }
    });
    m_closeTimer.Start(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout), std::chrono::nanoseconds(0));
}

void ZqIpclibStream::onCloseTimerExpired() {
    platform::thread::MutexLock lock(m_mutex);
    // Tested again under the mutex, since an answer may have completed the close between the timer
    // firing and the lock being taken.
    if (m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::LocalCloseSent) {
        m_closePhase = StreamClosePhase::TimerExpired;
        closeStream();
    }
}

// Two ways to end, with m_mutex held. While connecting or before dispatch is installed, nobody can
// be handed messages, so the queue is dropped, the stream leaves its link and a waiting connect is
// woken with StreamClosed. Otherwise the end-of-stream message goes in behind the messages already
// queued, and the stream leaves its link only after that has been delivered.
void ZqIpclibStream::closeStream() {
    const ZqIpclibStreamState previous = m_state;
    m_state = ZqIpclibStreamState::StreamStateClosed;
    if (previous == ZqIpclibStreamState::Connecting || !m_dispatchInstalled) {
        dropIncomingMessages();
        shutdownStream();
        if (m_connectExistingLinkState == ConnectExistingLinkState::ConnectExistingLinkStateWaiting) {
            m_connectExistingLinkState = ConnectExistingLinkState::ConnectExistingLinkStateComplete;
            m_connectStatus = ZqIpcStatusCode::StreamClosed;
            if (m_connectCondition) {
                m_connectCondition->notify_all();
            }
        }
        return;
    }
    queueEmptyMsg();
}

// The state moves from Required to Queued to Delivered, so the owner sees at most one end of
// stream however many paths lead here. The message goes straight to the queue, because takeMessage
// would refuse an empty one.
void ZqIpclibStream::queueEmptyMsg() {
    if (m_emptyMessageState != EmptyMessageState::Required) {
        return;
    }
    auto endOfStream = ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType::Msg, {}, ZqIpcStatusCode::Success, nullptr, m_id,
                                                  m_peerStreamId.load(), 0, nullptr, &ignoreCompletion);
    addIncomingMessage(std::move(endOfStream));
    m_emptyMessageState = EmptyMessageState::Queued;
    queueDispatch();
}

void ZqIpclibStream::shutdownStream() {
    // The close timer is only stopped here: its callback may be waiting for the stream mutex
    // that the caller holds, and closing it would wait for that callback. Both tasks are closed
    // by the destructor; the timer holds the stream weakly and finds nothing to do.
    m_closeTimer.Stop();
    // Repeated calls are harmless: the second finds m_link empty and skips the removal.
    // m_formerLink is set so that messages still queued or being handled can be credited to the
    // link that counted them.
    auto formerLink = std::move(m_link);
    m_link.reset();
    if (formerLink) {
        m_formerLink = formerLink;
        // The stream has closed: it may already be gone from its former link.
        (void)formerLink->removeStream(shared_from_this());
    }
}

// Ends the stream locally without sending a Close to the peer, unlike close.
void ZqIpclibStream::shutdown() {
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Stream, "> state: {}, streamId: {:#x}", m_state, m_id);
    shutdownLocked();
}

void ZqIpclibStream::shutdownLocked() {
    switch (m_state) {
        case ZqIpclibStreamState::Init:
            m_state = ZqIpclibStreamState::StreamStateClosed;
            break;
        case ZqIpclibStreamState::Connecting:
        case ZqIpclibStreamState::Connected:
            closeStream();
            break;
        case ZqIpclibStreamState::Closing:
            // Gives up waiting for the peer's answer. If the peer closed first, the end-of-stream
            // message is already queued and its delivery finishes the close, so nothing is done
            // here.
            if (m_closePhase == StreamClosePhase::LocalCloseSent) {
                m_closeTimer.Stop();
                closeStream();
            }
            break;
        default:
            break;
    }
}

}  // namespace sarvik::ipc
