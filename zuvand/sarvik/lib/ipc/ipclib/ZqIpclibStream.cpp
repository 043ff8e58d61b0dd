// Opening, accepting and sending on a stream; receiving and closing are in ZqIpclibStreamReceive.cpp.
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

#include <array>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcLittleEndian.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFactory.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkConnector.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"

namespace sarvik::ipc {

namespace {

constexpr uint64_t kStreamIdTag = uint64_t{0x53} << 56;  // 'S'
// Waits of waitForSentMsgCompletion up to a day shut the link down when they expire.
constexpr std::chrono::milliseconds kLongestBoundedSendWait{86'400'000};

void ignoreCompletion(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}

}  // namespace

// Shared by all streams of the process, and atomic because streams are made without a common lock.
std::atomic<uint64_t> ZqIpclibStream::m_streamIdCtrl{0};

std::string_view streamStateName(ZqIpclibStreamState state) {
    // Indexed by the enum's value, so the order must follow ZqIpclibStreamState: 4,
    // StreamStateClosed, prints as "Closed".
    static constexpr std::array<std::string_view, 5> names = {
        "Init", "Connecting", "Connected", "Closing", "Closed",
    };
    return enumName(names, state);
}

uint64_t ZqIpclibStream::getNextStreamId() {
    uint64_t value = 0;
    do {
        // The very first fetch returns 0 and is skipped, so the first id is 0x5300000000000001:
        // the tag in the top byte, the counter's low 32 bits at the bottom.
        value = m_streamIdCtrl.fetch_add(1);
    } while (value == 0);
    return kStreamIdTag | (value & 0xFFFFFFFFu);
}

std::shared_ptr<ZqIpclibStream> ZqIpclibStream::makeAccepting(const _GUID& endpoint, const sarvik::PlatformString& name,
                                                              sarvik::Flags<ZqIpclibStreamFlag> flags,
                                                              uint32_t peerVersion, uint64_t peerStreamId,
                                                              const Executor& executor,
                                                              std::shared_ptr<ZqIpclibLink> link) {
    // make_shared needs a public constructor; the protected ConstructorKey keeps outside code from
    // calling it, so a stream starts out owned by a shared_ptr, as shared_from_this requires.
    return std::make_shared<ZqIpclibStream>(ConstructorKey(), endpoint, name, flags, peerVersion, peerStreamId,
                                            executor, std::move(link));
}

std::shared_ptr<ZqIpclibStream> ZqIpclibStream::makeConnecting(const _GUID& endpoint,
                                                               const sarvik::PlatformString& name,
                                                               sarvik::Flags<ZqIpclibStreamFlag> flags,
                                                               const Executor& executor, MsgCallback onRecv,
                                                               std::chrono::milliseconds openAckTimeout) {
    return std::make_shared<ZqIpclibStream>(ConstructorKey(), endpoint, name, flags, executor, std::move(onRecv),
                                            openAckTimeout);
}

ZqIpclibStream::ZqIpclibStream(const ConstructorKey&, const _GUID& endpoint, const sarvik::PlatformString& name,
                               sarvik::Flags<ZqIpclibStreamFlag> flags, uint32_t peerVersion, uint64_t peerStreamId,
                               const Executor& executor, std::shared_ptr<ZqIpclibLink> link)
    : m_id(getNextStreamId()),
      m_endpoint(endpoint),
      m_name(name),
      m_flags(flags.Value()),
      m_peerVersion(peerVersion),
      m_peerStreamId(peerStreamId),
      m_executor(executor),
      m_link(std::move(link)) {
    ZQIPC_TRACE(Stream, "- state: {}, streamId: {:#x}", m_state, m_id);
}

// The peer's version and id stay 0 until the handshake or the OpenAck supplies them; connect reads
// an id of 0 as "no peer stream to tell".
ZqIpclibStream::ZqIpclibStream(const ConstructorKey&, const _GUID& endpoint, const sarvik::PlatformString& name,
                               sarvik::Flags<ZqIpclibStreamFlag> flags, const Executor& executor, MsgCallback onRecv,
                               std::chrono::milliseconds openAckTimeout)
    : m_id(getNextStreamId()),
      m_endpoint(endpoint),
      m_name(name),
      m_flags(flags.Value()),
      m_peerVersion(0),
      m_peerStreamId(0),
      m_executor(executor),
      m_onRecv(std::move(onRecv)),
      m_openAckTimeout(openAckTimeout) {
    ZQIPC_TRACE(Stream, "- state: {}, streamId: {:#x}", m_state, m_id);
}

ZqIpclibStream::~ZqIpclibStream() {
    ZQIPC_TRACE(Stream, "- state: {}, streamId: {:#x}", m_state, m_id);
    m_dispatchTask.Reset();
    m_closeTimer.Reset();
}

ZqIpclibStreamState ZqIpclibStream::getState() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_state;
}

std::shared_ptr<ZqIpclibLink> ZqIpclibStream::getLink() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_link;
}

uint32_t ZqIpclibStream::getPeerProcessId() const {
    platform::thread::MutexLock lock(m_mutex);
    // The link is asked while the stream mutex is held, which fits the lock order of stream first,
    // then link. A stream without a link answers 0 instead of failing.
    return m_link ? m_link->getPeerProcessId() : 0;
}

std::optional<uint32_t> ZqIpclibStream::getPeerUserId() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_link ? m_link->getPeerUserId() : std::nullopt;
}

sarvik::PlatformString ZqIpclibStream::getClientProcessUsername() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_link ? m_link->getClientProcessUsername() : sarvik::PlatformString();
}

sarvik::Flags<ZqIpclibPeerInfoTrustFlag> ZqIpclibStream::getPeerInfoTrustFlags() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_link ? m_link->getPeerInfoTrustFlags() : sarvik::Flags<ZqIpclibPeerInfoTrustFlag>();
}

std::shared_ptr<const platform::process::ProcessHandle> ZqIpclibStream::getPeerProcess() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_link ? m_link->getPeerProcess() : nullptr;
}

ConnectExistingLinkState ZqIpclibStream::getConnectExistingLinkCompleteState() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_connectExistingLinkState;
}

ZqIpcStatusCode ZqIpclibStream::getConnectStatus() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_connectStatus;
}

void ZqIpclibStream::setOnAcceptSendOpenAck(bool sendOpenAck) {
    platform::thread::MutexLock lock(m_mutex);
    m_onAcceptSendOpenAck = sendOpenAck;
}

void ZqIpclibStream::setPeerProperties(uint32_t peerVersion, uint64_t peerStreamId, uint32_t peerFlags) {
    m_peerVersion = peerVersion;
    m_peerStreamId = peerStreamId;
    // Only the bits in kPeerFlagsMask are taken from the peer, and they are added to the local
    // flags; nothing already set is cleared.
    m_flags |= peerFlags & kPeerFlagsMask;
}

std::shared_ptr<ZqIpclibMsg> ZqIpclibStream::makeControlMsg(uint32_t type, uint32_t flags, ZqIpcStatusCode status,
                                                            uint64_t destination) const {
    // Control messages have no payload and name no owning stream. They are not added to
    // m_outstandingSends, so waitForSentMsgCompletion does not wait for them.
    return ZqIpclibMsg::makeStreamMsg(static_cast<ZqIpclibMsgType>(type), sarvik::Flags<ZqIpclibMsgFlag>(flags), status,
                                      nullptr, m_id, destination, 0, nullptr, &ignoreCompletion);
}

// ---- opening -------------------------------------------------------------------------------

ZqIpcStatusCode ZqIpclibStream::connect(sarvik::Flags<ZqIpclibStreamFlag> flags,
                                        std::shared_ptr<ZqIpclibLink> existingLink,
                                        std::shared_ptr<ZqIpclibLink> newLink) {
    ZQIPC_TRACE(Stream, "> state: {}, streamId: {:#x}", getState(), m_id);
    // Remembered before the next line moves existingLink away; the error paths below still need to
    // know which way was taken.
    const bool overExistingLink = existingLink != nullptr;
    auto link = overExistingLink ? std::move(existingLink) : std::move(newLink);
    auto executor = m_executor.lock();
    {
        platform::thread::MutexLock lock(m_mutex);
        // The stream connects only once, from Init. When the executor is already gone, a stream
        // still in Init is closed for good, as nothing could ever run its callbacks.
        if (!executor || m_state != ZqIpclibStreamState::Init) {
            if (!executor && m_state == ZqIpclibStreamState::Init) {
                m_state = ZqIpclibStreamState::StreamStateClosed;
            }
            return ZqIpcStatusCode::InvalidState;
        }
        m_link = link;
        // Set before addStream, because from then on the link can reach this stream. The mutex is
        // released for the slow steps, so the state may change meanwhile and is checked again at
        // the end.
        m_state = ZqIpclibStreamState::Connecting;
    }

    ZqIpcStatusCode status = link->addStream(shared_from_this());
    if (status != ZqIpcStatusCode::Success) {
        platform::thread::MutexLock lock(m_mutex);
        // Only a connect over an existing link records its outcome in these two fields; for a new
        // link they keep their initial values and the caller has just the returned status.
        if (overExistingLink) {
            m_connectStatus = status;
            m_connectExistingLinkState = ConnectExistingLinkState::ConnectExistingLinkStateComplete;
        }
        m_state = ZqIpclibStreamState::StreamStateClosed;
        m_link.reset();
        return status;
    }

    status = overExistingLink ? connectExistingLink(link) : connectNewLink(flags, link, executor);
    if (status != ZqIpcStatusCode::Success) {
        // The id is non-zero once the peer's half of the stream is known. That half must then be
        // told to end, or it would wait on a stream that never came up here.
        if (const uint64_t peer = m_peerStreamId.load(); peer != 0) {
            // Best effort: a link that cannot send is stopping, and the peer's stream ends with it.
            (void)link->send(
                makeControlMsg(static_cast<uint32_t>(ZqIpclibMsgType::Shutdown), 0, ZqIpcStatusCode::Success, peer));
        }
        ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}", getState(), m_id, status);
        return status;
    }
    platform::thread::MutexLock lock(m_mutex);
    // A shutdown may have closed the stream while the mutex was free. Writing Connected over that
    // would revive a closed stream, so the caller gets StreamClosed instead.
    if (m_state != ZqIpclibStreamState::Connecting) {
        return ZqIpcStatusCode::StreamClosed;
    }
    m_state = ZqIpclibStreamState::Connected;
    ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}", m_state, m_id, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibStream::connectExistingLink(const std::shared_ptr<ZqIpclibLink>& link) {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != ZqIpclibStreamState::Connecting) {
        return ZqIpcStatusCode::StreamClosed;
    }
    // Made before the Open goes out. The mutex is held from here until wait_for releases it, so an
    // answer cannot be recorded between the send and the wait and go unnoticed.
    m_connectCondition = std::make_unique<std::condition_variable>();

    const auto nameLength = static_cast<uint32_t>(m_name.size());
    // The body is a 4-byte little-endian length followed by the name's bytes. A 9-byte name such
    // as "telemetry" gives 09 00 00 00 and the 9 bytes, 13 in all, which is the size announced
    // here.
    auto open = ZqIpclibMsg::makeBuiltMsg(
        ZqIpclibMsgType::Open, sarvik::Flags<ZqIpclibMsgFlag>(m_flags.load() & kPeerFlagsMask),
        ZqIpcStatusCode::Success, m_id, 0, nameLength + 4,
        [weakStream = weak_from_this()](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
            // A written Open settles nothing, as the peer's OpenAck decides; only a failure ends
            // the wait from here. The weak pointer lets the stream go away while the message is
            // still queued.
            if (status == ZqIpcStatusCode::Success) {
                return;
            }
            if (auto stream = weakStream.lock()) {
                platform::thread::MutexLock streamLock(stream->m_mutex);
                stream->completeConnectExistingLink(status, 0, 0,
                                                    ConnectExistingLinkState::ConnectExistingLinkStateComplete);
            }
        });
    uint8_t lengthBytes[4];
    storeLittleEndian(lengthBytes, nameLength);
    if (ZqIpcStatusCode status = open->appendData(sizeof(lengthBytes), lengthBytes);
        status != ZqIpcStatusCode::Success) {
        return status;
    }
    if (ZqIpcStatusCode status = open->appendData(nameLength, reinterpret_cast<const uint8_t*>(m_name.data()));
        status != ZqIpcStatusCode::Success) {
        return status;
    }

    // Has to be Waiting for any answer to count: completeConnectExistingLink ignores a call in
    // every other state.
    m_connectExistingLinkState = ConnectExistingLinkState::ConnectExistingLinkStateWaiting;
    m_connectStatus = link->send(std::move(open));
    if (m_connectStatus != ZqIpcStatusCode::Success) {
        m_connectExistingLinkState = ConnectExistingLinkState::ConnectExistingLinkStateComplete;
        m_state = ZqIpclibStreamState::StreamStateClosed;
        shutdownStream();
    } else {
        // The wait releases the stream mutex, which lets the OpenAck or a failed send record its
        // result. The predicate guards against spurious wakeups and returns at once if the answer
        // is already there.
        const bool answered = m_connectCondition->wait_for(lock.native(), m_openAckTimeout, [this]() REQUIRES(m_mutex) {
            return m_connectExistingLinkState != ConnectExistingLinkState::ConnectExistingLinkStateWaiting;
        });
        if (!answered) {
            // A peer that is stopping may never answer: give up instead of waiting forever.
            ZQIPC_TRACE(Stream, "- state: {}, streamId: {:#x}, no OpenAck in time", m_state, m_id);
            // The mutex is held again here. Moving the state out of Waiting also means that an
            // OpenAck arriving after the timeout is ignored.
            completeConnectExistingLink(ZqIpcStatusCode::Timeout, 0, 0,
                                        ConnectExistingLinkState::ConnectExistingLinkStateComplete);
        }
    }
    m_connectCondition.reset();
    return m_connectStatus;
}

void ZqIpclibStream::completeConnectExistingLink(ZqIpcStatusCode status, uint32_t peerFlags, uint64_t peerStreamId,
                                                 ConnectExistingLinkState newState) {
    // The peer's answer, a failed Open and the timeout can race. The first one to arrive under the
    // mutex moves the state out of Waiting and wins; later ones change nothing.
    if (m_connectExistingLinkState != ConnectExistingLinkState::ConnectExistingLinkStateWaiting) {
        return;
    }
    m_connectStatus = status;
    if (status != ZqIpcStatusCode::Success) {
        m_state = ZqIpclibStreamState::StreamStateClosed;
        shutdownStream();
    } else {
        m_flags |= peerFlags & kPeerFlagsMask;
        m_peerStreamId = peerStreamId;
    }
    m_connectExistingLinkState = newState;
    // The condition exists only while connectExistingLink is running, so it may be null.
    if (m_connectCondition) {
        m_connectCondition->notify_all();
    }
}

ZqIpcStatusCode ZqIpclibStream::connectNewLink(sarvik::Flags<ZqIpclibStreamFlag> flags,
                                               const std::shared_ptr<ZqIpclibLink>& link, const Executor& executor) {
    unsigned int posixStatus = 0;
    // Remains the result when the factory has no connector for these flags. Otherwise the
    // connector's status replaces it, and after a success the status of starting the link.
    ZqIpcStatusCode status = ZqIpcStatusCode::NotFound;
    if (auto connector = ZqIpclibFactory::MakeLinkConnector(flags)) {
        status = connector->connect(executor, shared_from_this(), link, posixStatus);
        if (status == ZqIpcStatusCode::Success) {
            status = link->start(executor, posixStatus);
        }
    }
    if (status != ZqIpcStatusCode::Success) {
        link->linkError();
    }
    // Called after success and failure alike, and after linkError, so the waiters are told once
    // the outcome is settled.
    link->notifyConnectWaiters();
    return status;
}

ZqIpcStatusCode ZqIpclibStream::connectedInit() {
    auto executor = m_executor.lock();
    if (!executor) {
        return ZqIpcStatusCode::Unexpected;
    }
    // The stream is passed to the task as an argument, not captured: the stream owns the task, and
    // a captured shared_ptr would keep both alive forever.
    m_dispatchTask = sarvik::task::CreateWorkTask<void(std::shared_ptr<ZqIpclibStream>)>(
        executor, [](std::shared_ptr<ZqIpclibStream> stream) { stream->dispatch(); });
    // From now on the owner is due one end-of-stream message. The other states are left alone so
    // that it is not asked for a second time.
    if (m_emptyMessageState == EmptyMessageState::NotRequired) {
        m_emptyMessageState = EmptyMessageState::Required;
    }
    // Requested at once instead of with the next message, so that anything queued before the task
    // existed is not left lying.
    queueDispatch();
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibStream::accept(sarvik::Flags<ZqIpclibStreamFlag> flags, MsgCallback onRecv) {
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Stream, "> state: {}, streamId: {:#x}", m_state, m_id);
    if (m_state != ZqIpclibStreamState::Init) {
        return ZqIpcStatusCode::InvalidState;
    }
    if (connectedInit() != ZqIpcStatusCode::Success) {
        m_state = ZqIpclibStreamState::StreamStateClosed;
        return ZqIpcStatusCode::Unexpected;
    }
    // The OpenAck is handed to the link before the state becomes Connected. Since send refuses
    // until then, no data message of this stream can overtake it.
    if (m_onAcceptSendOpenAck && m_link) {
        // Best effort: a link that cannot send is stopping, and the peer's stream ends with it.
        (void)m_link->send(makeControlMsg(static_cast<uint32_t>(ZqIpclibMsgType::OpenAck),
                                          m_flags.load() & kPeerFlagsMask, ZqIpcStatusCode::Success,
                                          m_peerStreamId.load()));
    }
    m_state = ZqIpclibStreamState::Connected;
    // Also makes a later completeConnect on this stream fail, which would otherwise install the
    // dispatch twice.
    m_dispatchInstalled = true;
    m_flags |= flags.Value();
    // Must be written before the mutex is released, as the dispatch reads the callback without the
    // lock.
    m_onRecv = std::move(onRecv);
    ZQIPC_TRACE(Stream, "< state: {}, streamId: {:#x}, status: {}", m_state, m_id, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibStream::reject(ZqIpcStatusCode reason) {
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Stream, "> state: {}, streamId: {:#x}", m_state, m_id);
    if (m_state != ZqIpclibStreamState::Init) {
        return ZqIpcStatusCode::InvalidState;
    }
    m_state = ZqIpclibStreamState::StreamStateClosed;
    // Nothing is sent from here; the reason is only stored for getRejectedReason. Before a
    // rejection that getter returns Unexpected.
    m_rejectedReason.store(reason);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibStream::completeConnect() {
    platform::thread::MutexLock lock(m_mutex);
    ZQIPC_TRACE(Stream, "> state: {}, streamId: {:#x}", m_state, m_id);
    // Refuses a second call, and also an accepted stream, whose dispatch accept has already
    // installed.
    if (m_state != ZqIpclibStreamState::Connected || m_dispatchInstalled) {
        return ZqIpcStatusCode::InvalidState;
    }
    m_dispatchInstalled = true;
    if (connectedInit() != ZqIpcStatusCode::Success) {
        m_dispatchInstalled = false;
        m_state = ZqIpclibStreamState::StreamStateClosed;
        return ZqIpcStatusCode::Unexpected;
    }
    return ZqIpcStatusCode::Success;
}

// ---- sending -------------------------------------------------------------------------------

sarvik::expected<std::shared_ptr<ZqIpclibMsg>, ZqIpcStatusCode> ZqIpclibStream::send(
    sarvik::Flags<ZqIpclibMsgFlag> flags, uint32_t size, const uint8_t* data, MsgCallback completion) {
    // The completion is mandatory because the message refers to the caller's bytes, and only the
    // completion tells when they may be freed. The caller's flags must be empty; Data is added
    // below.
    if (data == nullptr || size == 0 || !flags.Empty() || !completion) {
        return sarvik::unexpected(ZqIpcStatusCode::InvalidParam);
    }
    platform::thread::MutexLock lock(m_mutex);
    // After the peer's Close the owner may still send its last answers while the stream is
    // closing; a close begun on this side ends sending.
    const bool mayAnswer =
        m_state == ZqIpclibStreamState::Closing && m_closePhase == StreamClosePhase::PeerCloseReceived;
    if (m_state != ZqIpclibStreamState::Connected && !mayAnswer) {
        return sarvik::unexpected(ZqIpcStatusCode::InvalidState);
    }
    auto msg =
        ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType::Msg, flags | ZqIpclibMsgFlag::Data, ZqIpcStatusCode::Success,
                                   shared_from_this(), m_id, m_peerStreamId.load(), size, data, std::move(completion));
    // Counted before queueing, since the message may complete on another thread at once. Counting
    // afterwards could let the decrement come first and wrap 0 to 4294967295.
    ++m_outstandingSends;
    // Queued under the mutex, so it goes out ahead of a Close made after this returns; written
    // without it, since the receive path needs the mutex for the peer's answer.
    const std::shared_ptr<ZqIpclibLink> link = m_link;
    bool writeLater = false;
    const ZqIpcStatusCode status = link->queue(msg, writeLater);
    if (status != ZqIpcStatusCode::Success) {
        // Unlocked first because decrementOutstandingSends takes the waiters mutex;
        // waitForSentMsgCompletion likewise drops that one before taking the stream mutex, so the
        // two are not nested.
        lock.unlock();
        decrementOutstandingSends();
        return sarvik::unexpected(status);
    }
    m_sentUsefulBytes += size;
    ++m_sentUsefulMsgs;
    lock.unlock();
    // The local copy of the link is used here, as m_link may be reset as soon as the mutex is
    // free.
    if (writeLater) {
        link->writeQueued();
    }
    return msg;
}

void ZqIpclibStream::onSendComplete(ZqIpclibMsg& msg) {
    // Mirrors send, which counts only messages it has given the Data flag; decrementing for any
    // other message would make the count too low.
    if (msg.getFlags().Test(ZqIpclibMsgFlag::Data)) {
        decrementOutstandingSends();
    }
}

void ZqIpclibStream::decrementOutstandingSends() {
    const uint32_t count = --m_outstandingSends;
    // The count is lowered before this check, while a waiter registers before it reads the count.
    // So at least one side sees the other, and the mutex is skipped when nobody waits.
    if (m_outstandingSendsWaitersCount.load() != 0) {
        platform::thread::MutexLock waitersLock(m_waitersMutex);
        for (auto& [threshold, condition] : m_waiters) {
            // A waiter with maximum 2 is woken at counts 2, 1 and 0, but not at 3. Notifying under
            // the mutex matters because the condition lives on the waiter's stack and is gone once
            // its entry is erased.
            if (threshold >= count) {
                condition->notify_all();
            }
        }
    }
}

uint32_t ZqIpclibStream::waitForSentMsgCompletion(uint32_t maximum, std::chrono::milliseconds timeout) {
    std::condition_variable condition;
    platform::thread::MutexLock waitersLock(m_waitersMutex);
    ++m_outstandingSendsWaitersCount;
    auto entry = m_waiters.emplace(m_waiters.end(), maximum, &condition);
    const auto done = [&] { return m_outstandingSends.load() <= maximum; };
    while (!done()) {
        // Longer timeouts, milliseconds::max() among them, wait without a deadline and never shut
        // the link down. Adding such a value to the clock inside wait_for could overflow.
        if (timeout > kLongestBoundedSendWait) {
            condition.wait(waitersLock.native(), done);
        } else if (!condition.wait_for(waitersLock.native(), timeout, done)) {
            // Time is up: the whole link is shut down, with the other streams on it, so that the
            // pending sends end. The waiters mutex is released first, since completions need it to
            // report.
            waitersLock.unlock();
            auto link = getLink();
            if (!link) {
                platform::thread::MutexLock lock(m_mutex);
                // A stream that has left its link may still have sends pending there; the weak
                // pointer finds that link if it still exists.
                link = m_formerLink.lock();
            }
            if (link) {
                link->shutdown();
            }
            // The loop then tests the count again and goes on waiting, so the method returns only
            // after the count has been seen at or below the maximum, even after a timeout.
            waitersLock.lock();
        }
    }
    m_waiters.erase(entry);
    --m_outstandingSendsWaitersCount;
    // Read afresh, so it can exceed the maximum if another thread has called send in the meantime.
    return m_outstandingSends.load();
}

}  // namespace sarvik::ipc
