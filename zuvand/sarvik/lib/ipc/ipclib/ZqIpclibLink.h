// One connection between two processes, shared by any number of streams.
//
// A link multiplexes its streams over the connection: it queues their outgoing messages, finds
// the stream of every incoming message, owns the link's control stream, and decides when the
// connection ends: gracefully when asked or when the peer says so, at once on errors, and closed
// when its last stream is gone and its queue has drained. It tells the library when it starts
// stopping (connecting side only) and when it has closed. A peer with more than its bound of
// bytes queued toward it (a peer that sends and does not read) is not read until half of them
// have been written; nor is one whose received messages, queued behind its streams' handlers,
// are over the same bound, until the handlers have taken all but half of them. A handler must
// therefore not block on a later message of its own link: with the bound reached, nothing more
// is read.
//
// This class holds what does not depend on the transport; ZqIpclibLinkUdsPosix is the transport.
//
//   auto link = ZqIpclibFactory::MakeLink(ep, flags, onStopping, onClosed, socketRoot);
//   link->connecting();                // Init -> Connecting
//   ... connector fills in the socket, then link->start(executor, posixStatus);
//   link->send(msg);                   // written at once on an idle link, else by the send pass
//
// Threads: every operation may be called from any thread. The link lock (a shared_mutex taken
// exclusively except by getState) is never held while the link calls into a stream, completes a
// message or runs the closed callback; the stopping callback runs with it held. Lock order:
// stream mutex, then link lock. Always owned by a std::shared_ptr.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "platform/process/ProcessHandle.h"
#include "sarvik/base/Flags.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/WaitTask.h"
#include "sarvik/task/WorkTask.h"

namespace sarvik::ipc {

class ZqIpclibMsg;
class ZqIpclibStream;
class ZqIpclibStreamCtrl;
class ZqIpclibLinkListener;

enum class ZqIpclibLinkState : uint32_t {
    Init = 0,
    Connecting = 1,
    Connected = 2,
    Closing = 3,
    Closed = 4,
    Error = 5,
    ShuttingDown = 6,
};

std::string_view linkStateName(ZqIpclibLinkState state);

enum class DeferredSendState : uint32_t {
    Init = 0,          // not started
    Idle = 1,          // nothing in flight: the next send starts a pass
    Queued = 2,        // the send work is submitted
    WaitWritable = 3,  // the write-ready task is armed
    Sending = 4,       // a send pass is writing with the link lock released
};

enum class LinkStopReason : uint32_t {
    None = 0,
    PeerStopped = 1,  // the link-stopped notice arrived
    Error = 2,        // a send or receive failed
};

class ZqIpclibLink : public std::enable_shared_from_this<ZqIpclibLink> {
protected:
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    using LinkCallback = std::function<void(ZqIpclibLink&)>;
    using StreamMap = std::map<uint64_t, std::shared_ptr<ZqIpclibStream>>;
    using Lock = std::unique_lock<std::shared_mutex>;

    // Connecting side.
    ZqIpclibLink(const ConstructorKey&, const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                 LinkCallback stoppingCallback, LinkCallback closedCallback);
    // Accepting side; the listener is kept weakly.
    ZqIpclibLink(const ConstructorKey&, const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                 const sarvik::PlatformString& clientProcessUsername, uint32_t peerProcessId,
                 LinkCallback closedCallback, std::shared_ptr<ZqIpclibLinkListener> listener);
    virtual ~ZqIpclibLink();

    ZqIpclibLink(const ZqIpclibLink&) = delete;
    ZqIpclibLink& operator=(const ZqIpclibLink&) = delete;

    static uint64_t getNextLinkId();

    uint64_t getId() const { return m_id; }
    ZqIpclibLinkState getState() const;
    const _GUID& getEp() const { return m_endpoint; }
    sarvik::Flags<ZqIpclibLinkFlag> getFlags() const { return sarvik::Flags<ZqIpclibLinkFlag>(m_flags.load()); }
    sarvik::Flags<ZqIpclibPeerInfoTrustFlag> getPeerInfoTrustFlags() const {
        return sarvik::Flags<ZqIpclibPeerInfoTrustFlag>(m_peerInfoTrustFlags.load());
    }
    uint32_t getPeerVersion() const { return m_peerVersion; }
    uint64_t getPeerLinkId() const { return m_peerLinkId; }
    uint32_t getPeerProcessId() const { return m_peerProcessId; }
    // The peer's user id as the kernel captured it on the socket; known on the connecting side.
    std::optional<uint32_t> getPeerUserId() const { return m_peerUserId; }
    sarvik::PlatformString getClientProcessUsername() const { return m_clientProcessUsername; }
    // The peer process held since the connection was made; empty when the platform cannot hold
    // a socket's peer.
    std::shared_ptr<const platform::process::ProcessHandle> getPeerProcess() const { return m_peerProcess; }
    uint64_t getSentBytes() const { return m_sentBytes.load(); }
    uint64_t getRecvBytes() const { return m_recvBytes.load(); }
    uint64_t getSentUsefulBytes() const { return m_sentUsefulBytes.load(); }
    uint64_t getRecvUsefulBytes() const { return m_recvUsefulBytes.load(); }
    std::shared_ptr<ZqIpclibLinkListener> getLinkListener();

    // Set while the connection is set up, before the link receives.
    void setPeerInfoTrustFlags(sarvik::Flags<ZqIpclibPeerInfoTrustFlag> flags) {
        m_peerInfoTrustFlags |= flags.Value();
    }
    void setPeerVersion(uint32_t version) { m_peerVersion = version; }
    void setPeerLinkId(uint64_t linkId) { m_peerLinkId = linkId; }
    void setPeerFlags(uint32_t flags) { m_flags |= flags & kPeerFlagsMask; }
    void setPeerProcess(std::shared_ptr<const platform::process::ProcessHandle> process) {
        m_peerProcess = std::move(process);
    }
    // How many streams the peer may keep open on the link (ZqIpclibEndpointOptions::maxStreamsPerLink).
    void setMaxStreams(std::size_t maxStreams) { m_maxStreams = maxStreams; }
    std::size_t getMaxStreams() const { return m_maxStreams; }
    // Bytes the link may hold for a peer that does not read (ZqIpclibEndpointOptions::maxQueuedBytesPerLink).
    void setMaxQueuedBytes(std::size_t maxQueuedBytes);
    // Header and payload bytes queued and not yet written.
    uint64_t getQueuedBytes() const { return m_queuedBytes.load(std::memory_order_relaxed); }
    // Header and payload bytes of received messages that streams hold for their handlers.
    uint64_t getRecvBacklogBytes() const { return m_recvBacklogBytes.load(); }
    // A stream took a received message into its queue, or its handler took one out (handled
    // it, or the stream dropped it on closing); the latter resumes a paused read once there is
    // room again. Called with the stream's mutex or no lock held, never the link lock.
    void noteRouted(uint64_t bytes) { m_recvBacklogBytes.fetch_add(bytes); }
    void noteTaken(uint64_t bytes);
    std::size_t getStreamCount() const;

    // Init -> Connecting; InvalidState in any other state.
    ZqIpcStatusCode connecting();
    // Blocks while the link is Init or Connecting; Success when it became Connected.
    ZqIpcStatusCode connectWait();
    void notifyConnectWaiters();
    // The transport overrides it and calls this part with the lock held.
    virtual ZqIpcStatusCode start(std::shared_ptr<sarvik::task::TaskExecutor> executor, unsigned int& posixStatus);
    // Graceful stop of a Connected link; an Error link is shut down.
    void close();
    // Forced stop: the link ends at once.
    void shutdown();

    // Queues a message for sending; InvalidState unless Connecting or Connected (the message is
    // then not queued and gets no completion). Completions always run later on the queue.
    ZqIpcStatusCode send(std::shared_ptr<ZqIpclibMsg> msg);
    // As send, for a caller that holds a lock the receive path needs (its stream's mutex): the
    // write that send makes at once on an idle link is left to writeQueued(), which the caller
    // makes once it has let its lock go, when `writeLater` comes back true. The peer may answer
    // as soon as the bytes are out, and its answer must not find the lock taken.
    ZqIpcStatusCode queue(std::shared_ptr<ZqIpclibMsg> msg, bool& writeLater);
    void writeQueued();
    ZqIpcStatusCode addStream(std::shared_ptr<ZqIpclibStream> stream);
    // Removing the last stream of a stopping link is what closes it.
    ZqIpcStatusCode removeStream(std::shared_ptr<ZqIpclibStream> stream);
    // Undoes an addStream whose stream never came into use; no shutdown check.
    ZqIpcStatusCode eraseStream(std::shared_ptr<ZqIpclibStream> stream);
    // The receiving stream of a message; destination 0 is the control stream.
    std::shared_ptr<ZqIpclibStream> recvFindStream(uint64_t sourceId, uint64_t destinationId, StreamMap& found);

    // Ends the link at once (Error, ShuttingDown, then Closed).
    virtual void linkError() = 0;
    // Ends the link for what the peer sent, as a protocol error found while receiving does: at
    // once, and without the link-stopped notice.
    void peerProtocolError();

protected:
    virtual void stop(Lock& lock) = 0;
    virtual ZqIpcStatusCode recv(StreamMap& streams) = 0;
    virtual sarvik::task::WaitTask makeRecvReadyTask(std::function<void()> handler) = 0;
    virtual void stopWorkers() = 0;
    virtual void linkStop(Lock& lock) = 0;
    virtual ZqIpcStatusCode performDeferredSend(Lock& lock) = 0;

    // Submits the send work; returns with the lock released. A pass that only completes what
    // was written already goes without a thread of its own while others are busy (a send that
    // comes meanwhile submits an ordinary one).
    void queueDeferredSend(Lock& lock, bool onlyCompletions = false);
    // Starts sending on an idle link; returns with the lock released. The caller may hold its
    // stream's mutex, so whatever may call back into streams is left to the send work.
    virtual void startSending(Lock& lock) { queueDeferredSend(lock); }
    // Releases the link lock for its scope and takes it again however the scope ends.
    class ScopedUnlock {
    public:
        explicit ScopedUnlock(Lock& lock) : m_lock(lock) { m_lock.unlock(); }
        ~ScopedUnlock() { m_lock.lock(); }
        ScopedUnlock(const ScopedUnlock&) = delete;
        ScopedUnlock& operator=(const ScopedUnlock&) = delete;

    private:
        Lock& m_lock;
    };

    // Closes the link when nothing holds it open any more; true when it closed. Returns with the
    // lock held, whatever the answer (the closed callback runs with it released).
    bool shutdownLinkWithCheck(Lock& lock);
    bool canShutdown(const Lock& lock) const;
    // Runs the stopping callback once (connecting side), with the lock held.
    void runStoppingCallback(const Lock& lock);
    // True while more than the bound is queued toward the peer, or held for the handlers: the
    // receive pass then stops reading it, so what it sends waits in its own socket rather than
    // in our memory.
    bool holdsOverBound() const {
        const std::size_t bound = m_maxQueuedBytes.load(std::memory_order_relaxed);
        return getQueuedBytes() > bound || getRecvBacklogBytes() > bound;
    }
    // Leaves the receive-ready task stopped until both have room again.
    void pauseReading(const Lock& lock);
    // Starts reading a paused peer again once the queue and the backlog are both at most half
    // the bound.
    void resumeReadingIfRoom(const Lock& lock);
    // Counts bytes written from the queue and resumes reading if that made room.
    void noteWritten(const Lock& lock, uint64_t bytes);
    // Counts messages dropped from the queue unwritten.
    void noteDropped(const Lock& lock, const std::list<std::shared_ptr<ZqIpclibMsg>>& msgs);

    const uint64_t m_id;
    mutable std::shared_mutex m_lock;
    ZqIpclibLinkState m_state = ZqIpclibLinkState::Init;
    const _GUID m_endpoint;
    std::atomic<uint32_t> m_flags;
    const sarvik::PlatformString m_clientProcessUsername;
    uint32_t m_peerProcessId = 0;
    std::optional<uint32_t> m_peerUserId;
    std::shared_ptr<const platform::process::ProcessHandle> m_peerProcess;
    std::size_t m_maxStreams = ZqIpclibEndpointOptions{}.maxStreamsPerLink;
    // Written under the lock; read without it by the receive pass between its reads.
    std::atomic<uint64_t> m_queuedBytes{0};
    std::atomic<std::size_t> m_maxQueuedBytes{ZqIpclibEndpointOptions{}.maxQueuedBytesPerLink};
    // Routed to streams, not yet taken by their handlers; changed without the lock.
    std::atomic<uint64_t> m_recvBacklogBytes{0};
    // Set, under the lock, when a receive pass left the receive-ready task stopped for holding
    // too much; read without it by handlers taking messages. Its store and the backlog's
    // changes are sequentially consistent, so a handler taking the backlog down and a pass
    // pausing at that moment never both miss the other.
    std::atomic<bool> m_recvPaused{false};
    std::shared_ptr<ZqIpclibStreamCtrl> m_controlStream;
    sarvik::task::WorkTask<void(std::weak_ptr<ZqIpclibLink>)> m_sendWork;
    sarvik::task::WaitTask m_recvReady;
    LinkStopReason m_stopReason = LinkStopReason::None;
    std::list<std::shared_ptr<ZqIpclibMsg>> m_sendQueue;
    LinkCallback m_stoppingCallback;
    LinkCallback m_closedCallback;
    StreamMap m_streams;
    // Set while a shut-down stop still works on the queue with the lock released: a stream
    // leaving meanwhile must not report the link closed, or its owner would release the
    // executor under that stop.
    bool m_shutdownStopRunning = false;
    std::atomic<uint64_t> m_sentBytes{0};
    std::atomic<uint64_t> m_recvBytes{0};
    std::atomic<uint64_t> m_sentUsefulBytes{0};
    std::atomic<uint64_t> m_recvUsefulBytes{0};
    DeferredSendState m_deferredSendState = DeferredSendState::Init;
    // What the link waits for while Queued: a pass that only completes, or the writeQueued() of
    // a caller of queue (nothing is submitted then).
    bool m_completionPassQueued = false;
    bool m_writerComing = false;
    std::atomic<uint32_t> m_peerInfoTrustFlags{0};
    uint32_t m_peerVersion = 0;
    uint64_t m_peerLinkId = 0;
    std::condition_variable_any m_connectCondition;
    std::weak_ptr<ZqIpclibLinkListener> m_linkListener;

private:
    static std::atomic<uint64_t> m_linkIdCtrl;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibLinkState>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibLinkState, &sarvik::ipc::linkStateName> {};
