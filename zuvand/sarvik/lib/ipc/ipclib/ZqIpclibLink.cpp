/*
 * Keeps the transport-independent state of a link: its streams, its send queue, the byte counts
 * that pause and resume reading, and the steps that end it. After connecting() and start(), a
 * message goes through queue() and is written by writeQueued() or by the submitted send work,
 * while the receive task collects the streams that got data and then dispatches them. Nearly all
 * of this state is guarded by the link lock, and several helpers release that lock on the way, so
 * check who owns it after each call that takes it by reference.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"

#include <algorithm>
#include <array>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStreamCtrl.h"

namespace sarvik::ipc {

namespace {

// Fills the top byte of a link id, above the 32 counter bits that getNextLinkId puts in.
constexpr uint64_t kLinkIdTag = uint64_t{0x4C} << 56;  // 'L'

}  // namespace

std::atomic<uint64_t> ZqIpclibLink::m_linkIdCtrl{0};

std::string_view linkStateName(ZqIpclibLinkState state) {
    static constexpr std::array<std::string_view, 7> names = {
        "Init", "Connecting", "Connected", "Closing", "Closed", "Error", "ShuttingDown",
    };
    return enumName(names, state);
}

// The counter starts at 0, which is skipped: the first call draws 0, loops, draws 1 and returns
// 0x4C00000000000001.
uint64_t ZqIpclibLink::getNextLinkId() {
    uint64_t value = 0;
    do {
        value = m_linkIdCtrl.fetch_add(1);
    } while (value == 0);
    return kLinkIdTag | (value & 0xFFFFFFFFu);
}

ZqIpclibLink::ZqIpclibLink(const ConstructorKey&, const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                           LinkCallback stoppingCallback, LinkCallback closedCallback)
    : m_id(getNextLinkId()),
      m_endpoint(endpoint),
      m_flags(flags.Value()),
      m_stoppingCallback(std::move(stoppingCallback)),
      m_closedCallback(std::move(closedCallback)) {
    ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x}", m_state, m_id);
}

// No stopping callback is set on this side, so runStoppingCallback does nothing here.
ZqIpclibLink::ZqIpclibLink(const ConstructorKey&, const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                           const sarvik::PlatformString& clientProcessUsername, uint32_t peerProcessId,
                           LinkCallback closedCallback, std::shared_ptr<ZqIpclibLinkListener> listener)
    : m_id(getNextLinkId()),
      m_endpoint(endpoint),
      m_flags(flags.Value()),
      m_clientProcessUsername(clientProcessUsername),
      m_peerProcessId(peerProcessId),
      m_closedCallback(std::move(closedCallback)),
      m_linkListener(listener) {
    ZQIPC_TRACE(Link, "- m_state: {}, linkId: {:#x}", m_state, m_id);
}

// Both tasks are declared before the queue, the callbacks and the streams, so plain member
// destruction would reach them last. Resetting them here lets go of them while those members still
// exist.
ZqIpclibLink::~ZqIpclibLink() {
    m_sendWork.Reset();
    m_recvReady.Reset();
}

ZqIpclibLinkState ZqIpclibLink::getState() const {
    std::shared_lock lock(m_lock);
    return m_state;
}

std::shared_ptr<ZqIpclibLinkListener> ZqIpclibLink::getLinkListener() {
    Lock lock(m_lock);
    return m_linkListener.lock();
}

ZqIpcStatusCode ZqIpclibLink::connecting() {
    Lock lock(m_lock);
    if (m_state != ZqIpclibLinkState::Init) {
        return ZqIpcStatusCode::InvalidState;
    }
    m_state = ZqIpclibLinkState::Connecting;
    return ZqIpcStatusCode::Success;
}

// Waiting gives up the lock, so the state can move on before this thread wakes. A link that
// connected and is already Closing by then yields InvalidState.
ZqIpcStatusCode ZqIpclibLink::connectWait() {
    Lock lock(m_lock);
    m_connectCondition.wait(
        lock, [this] { return m_state != ZqIpclibLinkState::Init && m_state != ZqIpclibLinkState::Connecting; });
    return m_state == ZqIpclibLinkState::Connected ? ZqIpcStatusCode::Success : ZqIpcStatusCode::InvalidState;
}

// Changing m_state wakes nobody by itself; whoever ends the connecting phase has to call this, and
// without holding the link lock, which it takes itself.
void ZqIpclibLink::notifyConnectWaiters() {
    Lock lock(m_lock);
    m_connectCondition.notify_all();
}

// Runs with the lock held by the transport's override. The control stream comes first, so when it
// fails to start neither task has been created.
ZqIpcStatusCode ZqIpclibLink::start(std::shared_ptr<sarvik::task::TaskExecutor> executor, unsigned int&) {
    if (m_state != ZqIpclibLinkState::Connecting) {
        return ZqIpcStatusCode::InvalidState;
    }
    // The peer's version is handed over here, so setPeerVersion has to come before start.
    m_controlStream = std::make_shared<ZqIpclibStreamCtrl>(m_endpoint, sarvik::Flags<ZqIpclibStreamFlag>(),
                                                           m_peerVersion, executor, shared_from_this());
    const ZqIpcStatusCode status = m_controlStream->start();
    if (status != ZqIpcStatusCode::Success) {
        ZQIPC_TRACE(Link, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, status);
        return status;
    }
    // The work carries a weak pointer, so a submitted pass does not keep the link alive and does
    // nothing once the link is gone.
    m_sendWork = sarvik::task::CreateWorkTask<void(std::weak_ptr<ZqIpclibLink>)>(
        executor, [](std::weak_ptr<ZqIpclibLink> weakLink) {
            if (auto link = weakLink.lock()) {
                Lock lock(link->m_lock);
                // A send that fails stops the link, which tells its streams; the task has nobody to answer.
                (void)link->performDeferredSend(lock);
            }
        });
    // recv gathers the touched streams in a map keyed by id, so a stream with several new messages
    // is dispatched once, after the reading is done and without the link lock. If recv does not
    // succeed, nothing is dispatched from here.
    m_recvReady = makeRecvReadyTask([weakLink = weak_from_this()] {
        auto link = weakLink.lock();
        if (!link) {
            return;
        }
        StreamMap streams;
        if (link->recv(streams) == ZqIpcStatusCode::Success) {
            for (auto& [id, stream] : streams) {
                stream->deferredDispatch();
            }
        }
    });
    return ZqIpcStatusCode::Success;
}

// Queues under the lock and writes after it was released; the status tells only whether the
// message was queued, not whether it was written.
ZqIpcStatusCode ZqIpclibLink::send(std::shared_ptr<ZqIpclibMsg> msg) {
    bool writeLater = false;
    const ZqIpcStatusCode status = queue(std::move(msg), writeLater);
    if (writeLater) {
        writeQueued();
    }
    return status;
}

ZqIpcStatusCode ZqIpclibLink::queue(std::shared_ptr<ZqIpclibMsg> msg, bool& writeLater) {
    Lock lock(m_lock);
    ZQIPC_TRACE(Msg, "> m_state: {}, linkId: {:#x}, msgId: {}", m_state, m_id, msg->getId());
    writeLater = false;
    if (m_state != ZqIpclibLinkState::Connecting && m_state != ZqIpclibLinkState::Connected) {
        ZQIPC_TRACE(Msg, "< m_state: {}, linkId: {:#x}, status: {}", m_state, m_id, ZqIpcStatusCode::InvalidState);
        return ZqIpcStatusCode::InvalidState;
    }
    // The reset must precede the count, which has to cover the whole message: 16 unsent header
    // bytes and 100 remaining add 116. A separate load and store is enough because writers of the
    // counter hold the lock.
    msg->resetRemaining();
    m_queuedBytes.store(getQueuedBytes() + msg->getUnsentHeaderSize() + msg->getRemaining(), std::memory_order_relaxed);
    m_sendQueue.push_back(std::move(msg));
    // Moving from Idle to Queued claims the write for this caller, so later callers only append.
    // In Init, WaitWritable or Sending nothing is submitted from here either.
    if (m_deferredSendState == DeferredSendState::Idle) {
        // Messages queued until the caller writes go out with this one.
        m_deferredSendState = DeferredSendState::Queued;
        m_writerComing = true;
        writeLater = true;
    } else if (m_deferredSendState == DeferredSendState::Queued && m_completionPassQueued) {
        // The pass due had only completions to run; now it has this message to write, with
        // whatever else comes before it runs.
        queueDeferredSend(lock);
    }
    // queueDeferredSend may have released the lock by now, so no link state may be touched from
    // here on.
    return ZqIpcStatusCode::Success;
}

void ZqIpclibLink::writeQueued() {
    // The flag is cleared even when this call then returns early, so one claim leads to one write
    // at most.
    Lock lock(m_lock);
    // A pass may have taken the queue meanwhile, or the link may have ended and dropped it.
    if (!std::exchange(m_writerComing, false) || m_deferredSendState != DeferredSendState::Queued ||
        m_state == ZqIpclibLinkState::Closed || m_state == ZqIpclibLinkState::Error ||
        m_state == ZqIpclibLinkState::ShuttingDown) {
        return;
    }
    startSending(lock);
}

void ZqIpclibLink::queueDeferredSend(Lock& lock, bool onlyCompletions) {
    ZQIPC_ASSERT(lock.owns_lock());
    // State and pass kind are set before the lock is released, so a concurrent queue() already
    // sees the pass as due. Submitting happens without the lock, which the work itself takes.
    m_deferredSendState = DeferredSendState::Queued;
    m_completionPassQueued = onlyCompletions;
    lock.unlock();
    if (onlyCompletions) {
        m_sendWork.SubmitUnhurried(weak_from_this());
    } else {
        m_sendWork.Submit(weak_from_this());
    }
}

// Streams may join from Init on, before the connection is up; a link that is ending takes no more.
ZqIpcStatusCode ZqIpclibLink::addStream(std::shared_ptr<ZqIpclibStream> stream) {
    Lock lock(m_lock);
    switch (m_state) {
        case ZqIpclibLinkState::Closing:
        case ZqIpclibLinkState::Closed:
        case ZqIpclibLinkState::Error:
        case ZqIpclibLinkState::ShuttingDown:
            return ZqIpcStatusCode::InvalidState;
        default:
            break;
    }
    const uint64_t id = stream->getId();
    // emplace leaves an existing entry alone, so on a duplicate id the first stream stays
    // registered.
    if (!m_streams.emplace(id, std::move(stream)).second) {
        return ZqIpcStatusCode::AlreadyExists;
    }
    return ZqIpcStatusCode::Success;
}

void ZqIpclibLink::setMaxQueuedBytes(std::size_t maxQueuedBytes) {
    m_maxQueuedBytes.store(maxQueuedBytes, std::memory_order_relaxed);
}

void ZqIpclibLink::noteWritten(const Lock& lock, uint64_t bytes) {
    ZQIPC_ASSERT(lock.owns_lock());
    const uint64_t queued = getQueuedBytes();
    // The min keeps the unsigned count from wrapping: 100 queued with 120 reported gives 0.
    m_queuedBytes.store(queued - std::min(queued, bytes), std::memory_order_relaxed);
    resumeReadingIfRoom(lock);
}

void ZqIpclibLink::noteTaken(uint64_t bytes) {
    // fetch_sub returns the old value, so before - bytes is the new backlog. With a bound of 1000,
    // taking 200 from 700 leaves 500, which is not above half, and the pause flag is then looked
    // at.
    const uint64_t before = m_recvBacklogBytes.fetch_sub(bytes);
    ZQIPC_ASSERT(before >= bytes);
    // The lock is only for a paused link: the normal path of a message stays without it.
    if (before - bytes > m_maxQueuedBytes.load(std::memory_order_relaxed) / 2 || !m_recvPaused.load()) {
        return;
    }
    Lock lock(m_lock);
    resumeReadingIfRoom(lock);
}

void ZqIpclibLink::pauseReading(const Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    m_recvPaused.store(true);
    // A handler may have taken the backlog down since the pass looked, before it saw the pause.
    resumeReadingIfRoom(lock);
}

void ZqIpclibLink::resumeReadingIfRoom(const Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    // Pausing above the bound but resuming only at half of it keeps reading from switching on and
    // off with each message: with a bound of 1000, it stops above 1000 and restarts at 500 or
    // less.
    const std::size_t half = m_maxQueuedBytes.load(std::memory_order_relaxed) / 2;
    if (!m_recvPaused.load() || getQueuedBytes() > half || getRecvBacklogBytes() > half) {
        return;
    }
    m_recvPaused.store(false);
    // The pause is cleared in any state, but the task is started only while the link can still
    // receive. m_recvReady is empty until start() has made it.
    const bool reading = m_state == ZqIpclibLinkState::Connecting || m_state == ZqIpclibLinkState::Connected ||
                         m_state == ZqIpclibLinkState::Closing;
    if (m_recvReady && reading) {
        m_recvReady.Start();
    }
}

void ZqIpclibLink::noteDropped(const Lock& lock, const std::list<std::shared_ptr<ZqIpclibMsg>>& msgs) {
    uint64_t unwritten = 0;
    for (const auto& msg : msgs) {
        // Only the unsent part counts: a message of 116 bytes with 40 already written contributes
        // 76.
        unwritten += msg->getUnsentHeaderSize() + msg->getRemaining();
    }
    noteWritten(lock, unwritten);
}

std::size_t ZqIpclibLink::getStreamCount() const {
    std::shared_lock lock(m_lock);
    return m_streams.size();
}

// The erase comes before the check, which acts only on an empty stream map. The result tells that
// the stream was removed, not whether the link closed.
ZqIpcStatusCode ZqIpclibLink::removeStream(std::shared_ptr<ZqIpclibStream> stream) {
    if (stream->getFlags().Test(ZqIpclibStreamFlag::ControlStream)) {
        return ZqIpcStatusCode::NotFound;
    }
    Lock lock(m_lock);
    if (m_streams.erase(stream->getId()) == 0) {
        return ZqIpcStatusCode::NotFound;
    }
    shutdownLinkWithCheck(lock);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLink::eraseStream(std::shared_ptr<ZqIpclibStream> stream) {
    Lock lock(m_lock);
    return m_streams.erase(stream->getId()) == 0 ? ZqIpcStatusCode::NotFound : ZqIpcStatusCode::Success;
}

// `found` serves as a cache for one receive pass: repeated messages for a stream skip the lock,
// and the pass later dispatches what it holds. The control stream is entered under id 0.
std::shared_ptr<ZqIpclibStream> ZqIpclibLink::recvFindStream(uint64_t sourceId, uint64_t destinationId,
                                                             StreamMap& found) {
    std::shared_ptr<ZqIpclibStream> stream;
    if (auto it = found.find(destinationId); it != found.end()) {
        stream = it->second;
    } else {
        Lock lock(m_lock);
        if (destinationId == 0) {
            stream = m_controlStream;
        } else if (auto known = m_streams.find(destinationId); known != m_streams.end()) {
            stream = known->second;
        }
        if (!stream) {
            return nullptr;
        }
        found.emplace(destinationId, stream);
    }
    // The sender must be the peer stream this one is paired with; a message from another source id
    // gets no stream. The control stream is exempt.
    if (destinationId != 0 && stream->getPeerStreamId() != sourceId) {
        return nullptr;
    }
    return stream;
}

bool ZqIpclibLink::canShutdown(const Lock& lock) const {
    ZQIPC_ASSERT(lock.owns_lock());
    // An empty queue is not enough, since a pass in Sending is still writing with the lock
    // released.
    return m_sendQueue.empty() && m_deferredSendState != DeferredSendState::Sending;
}

void ZqIpclibLink::runStoppingCallback(const Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    if (m_stoppingCallback) {
        // Moved out and cleared before the call, so it runs once. It runs under the link lock, so
        // it must not call anything that takes that lock, getState included.
        auto stopping = std::move(m_stoppingCallback);
        m_stoppingCallback = nullptr;
        stopping(*this);
    }
}

// With streams left nothing happens; a Connected link is asked to stop; a Closing or ShuttingDown
// link with nothing left to send is closed. False means only that this call did not take the
// closing branch.
bool ZqIpclibLink::shutdownLinkWithCheck(Lock& lock) {
    ZQIPC_ASSERT(lock.owns_lock());
    bool closed = false;
    if (!m_streams.empty()) {
        closed = false;
    } else if (m_state == ZqIpclibLinkState::Connected) {
        stop(lock);
        // stop may come back with the lock released, while callers here rely on holding it.
        if (!lock.owns_lock()) {
            lock.lock();
        }
    } else if ((m_state == ZqIpclibLinkState::Closing ||
                (m_state == ZqIpclibLinkState::ShuttingDown && !m_shutdownStopRunning)) &&
               canShutdown(lock)) {
        // Remembered before the state is overwritten, because only a link that was Closing has its
        // workers stopped below.
        const bool wasClosing = m_state == ZqIpclibLinkState::Closing;
        // Set before the lock is released, so another thread entering meanwhile finds no matching
        // state and cannot close the link twice.
        m_state = ZqIpclibLinkState::Closed;
        linkStop(lock);
        auto closedCallback = std::move(m_closedCallback);
        m_closedCallback = nullptr;
        {
            ScopedUnlock unlocked(lock);
            if (wasClosing) {
                stopWorkers();
            }
            if (closedCallback) {
                closedCallback(*this);
            }
        }
        closed = true;
    }
    ZQIPC_TRACE(Link, "linkId: {:#x}, success: {}", m_id, closed);
    return closed;
}

void ZqIpclibLink::close() {
    ZQIPC_TRACE(Link, "> linkId: {:#x}", m_id);
    Lock lock(m_lock);
    stop(lock);
}

void ZqIpclibLink::shutdown() {
    ZQIPC_TRACE(Link, "> linkId: {:#x}", m_id);
    linkError();
}

void ZqIpclibLink::peerProtocolError() {
    {
        Lock lock(m_lock);
        // The reason is recorded before linkError runs, and the lock is released in between.
        m_stopReason = LinkStopReason::Error;
        ZQIPC_TRACE(Link, "- state: {}, linkId: {:#x}, stop link per error.", m_state, m_id);
    }
    linkError();
}

}  // namespace sarvik::ipc
