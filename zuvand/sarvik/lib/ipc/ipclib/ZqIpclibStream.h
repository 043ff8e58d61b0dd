// One named, ordered, two-way message channel between two processes.
//
// Many streams share one link; the link routes each received message to the stream whose id it
// carries as destination. The connecting side opens a stream on a new link (named in the
// handshake) or on an existing one (with an Open to the peer's control stream); the accepting
// side offers its counterpart to the listener's owner, who accepts or rejects it. Received
// messages reach the owner's receive callback one at a time and in order; the end of a stream is
// delivered once, as a message of size 0, after all data.
//
//   auto stream = lib->connect(ep, "telemetry", flags, onRecv, 0, nullptr).value();
//   stream->completeConnect();                       // start receiving
//   stream->send({}, size, bytes, [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) { /* free bytes */ });
//   stream->close(std::chrono::milliseconds::max()); // Close, CloseAck, end-of-stream message
//
// Threads: owner operations may come from any thread; receive callbacks run on the library's
// queue, never two at once for one stream and never under the stream mutex, so they may call
// send and close. A receive callback must not wait for a later message of the same link (on
// this stream or another): the messages it holds up count against the link's receive bound, and
// a link past that bound reads nothing more. Lock order: stream mutex, then link lock. Always
// owned by a std::shared_ptr.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "platform/process/ProcessHandle.h"
#include "platform/thread/Mutex.h"
#include "sarvik/base/Expected.h"
#include "sarvik/base/Flags.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WorkTask.h"

namespace sarvik::ipc {

class ZqIpclibLink;
class ZqIpclibMsg;

enum class ZqIpclibStreamState : uint32_t {
    Init = 0,
    Connecting = 1,
    Connected = 2,
    Closing = 3,
    StreamStateClosed = 4,
};

std::string_view streamStateName(ZqIpclibStreamState state);

enum class EmptyMessageState : uint32_t { NotRequired = 0, Required = 1, Queued = 2, Delivered = 3 };

enum class ConnectExistingLinkState : uint32_t {
    ConnectExistingLinkStateNone = 0,
    ConnectExistingLinkStateWaiting = 1,
    ConnectExistingLinkStateComplete = 2,       // ended without an answer from the peer
    ConnectExistingLinkStateCompleteByAck = 3,  // ended by the peer's OpenAck
};

enum class StreamClosePhase : uint32_t {
    None = 0,
    LocalCloseSent = 1,
    PeerCloseReceived = 2,
    TimerExpired = 3,
    Completed = 4
};

enum class StreamDispatchState : uint32_t { Idle = 0, Queued = 1, Running = 2 };

class ZqIpclibStream : public std::enable_shared_from_this<ZqIpclibStream> {
protected:
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    using MsgCallback = std::function<void(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>)>;
    using Executor = std::shared_ptr<sarvik::task::TaskExecutor>;

    // Accepting side: the peer's half is known; the receive callback comes with accept.
    static std::shared_ptr<ZqIpclibStream> makeAccepting(const _GUID& endpoint, const sarvik::PlatformString& name,
                                                         sarvik::Flags<ZqIpclibStreamFlag> flags, uint32_t peerVersion,
                                                         uint64_t peerStreamId, const Executor& executor,
                                                         std::shared_ptr<ZqIpclibLink> link);
    // Connecting side: not yet on a link; a connect over an existing link waits `openAckTimeout`
    // for the peer's answer.
    static std::shared_ptr<ZqIpclibStream> makeConnecting(const _GUID& endpoint, const sarvik::PlatformString& name,
                                                          sarvik::Flags<ZqIpclibStreamFlag> flags,
                                                          const Executor& executor, MsgCallback onRecv,
                                                          std::chrono::milliseconds openAckTimeout);

    ZqIpclibStream(const ConstructorKey&, const _GUID& endpoint, const sarvik::PlatformString& name,
                   sarvik::Flags<ZqIpclibStreamFlag> flags, uint32_t peerVersion, uint64_t peerStreamId,
                   const Executor& executor, std::shared_ptr<ZqIpclibLink> link);
    ZqIpclibStream(const ConstructorKey&, const _GUID& endpoint, const sarvik::PlatformString& name,
                   sarvik::Flags<ZqIpclibStreamFlag> flags, const Executor& executor, MsgCallback onRecv,
                   std::chrono::milliseconds openAckTimeout);
    virtual ~ZqIpclibStream();

    ZqIpclibStream(const ZqIpclibStream&) = delete;
    ZqIpclibStream& operator=(const ZqIpclibStream&) = delete;

    static uint64_t getNextStreamId();

    // ---- owner ----
    // Accepting side, inside the incoming-stream callback: Init -> Connected.
    ZqIpcStatusCode accept(sarvik::Flags<ZqIpclibStreamFlag> flags, MsgCallback onRecv);
    // Accepting side: Init -> Closed; `reason` (non-zero) reaches the peer.
    ZqIpcStatusCode reject(ZqIpcStatusCode reason);
    // Connecting side, after connect returned the stream: received messages start flowing.
    ZqIpcStatusCode completeConnect();
    // Queues one data message over the caller's bytes; `completion` runs once it is written (0)
    // or dropped (StreamClosed). A refused send never calls it.
    sarvik::expected<std::shared_ptr<ZqIpclibMsg>, ZqIpcStatusCode> send(sarvik::Flags<ZqIpclibMsgFlag> flags,
                                                                         uint32_t size, const uint8_t* data,
                                                                         MsgCallback completion);
    // Graceful close; milliseconds::max() means no close timer.
    ZqIpcStatusCode close(std::chrono::milliseconds timeout);
    // Waits until at most `maximum` data messages are outstanding; returns that count.
    uint32_t waitForSentMsgCompletion(uint32_t maximum, std::chrono::milliseconds timeout);

    // ---- library ----
    ZqIpcStatusCode connect(sarvik::Flags<ZqIpclibStreamFlag> flags, std::shared_ptr<ZqIpclibLink> existingLink,
                            std::shared_ptr<ZqIpclibLink> newLink);
    ConnectExistingLinkState getConnectExistingLinkCompleteState() const;
    ZqIpcStatusCode getConnectStatus() const;
    void setOnAcceptSendOpenAck(bool sendOpenAck);
    void setPeerProperties(uint32_t peerVersion, uint64_t peerStreamId, uint32_t peerFlags);
    void onSendComplete(ZqIpclibMsg& msg);
    // A message of a receive pass: Success taken, InvalidState not taken, ProtocolError malformed.
    ZqIpcStatusCode recvMessage(std::shared_ptr<ZqIpclibMsg> msg);
    // One block of a message received block-wise: the block's 36-byte header (flags 0x1 on the
    // first block, 0x2 on the last, size the bytes of this block) and its bytes. The last block
    // hands the whole message on as recvMessage does and starts its delivery. ProtocolError for
    // a block that belongs to no message in progress or to another one.
    ZqIpcStatusCode recvBlock(const void* blockHeader, const uint8_t* data);
    // Starts delivery of what the last receive pass queued.
    void deferredDispatch();
    // Ends the stream at once (link loss, the peer's Shutdown, a refusal).
    void shutdown();

    uint64_t getId() const { return m_id; }
    ZqIpclibStreamState getState() const;
    const _GUID& getEp() const { return m_endpoint; }
    sarvik::PlatformString getName() const { return m_name; }
    sarvik::Flags<ZqIpclibStreamFlag> getFlags() const { return sarvik::Flags<ZqIpclibStreamFlag>(m_flags.load()); }
    ZqIpcStatusCode getRejectedReason() const { return m_rejectedReason.load(); }
    uint32_t getPeerVersion() const { return m_peerVersion.load(); }
    uint64_t getPeerStreamId() const { return m_peerStreamId.load(); }
    uint32_t getPeerProcessId() const;
    // The peer's user id as the kernel captured it at connect; known on the connecting side.
    std::optional<uint32_t> getPeerUserId() const;
    sarvik::PlatformString getClientProcessUsername() const;
    sarvik::Flags<ZqIpclibPeerInfoTrustFlag> getPeerInfoTrustFlags() const;
    // The peer process itself, held since the connection was made, so a check of it can tell
    // whether the process at getPeerProcessId() is still the one that connected. Empty when the
    // platform cannot hold a socket's peer, and once the stream has left its link.
    std::shared_ptr<const platform::process::ProcessHandle> getPeerProcess() const;
    uint32_t getOutstandingSends() const { return m_outstandingSends.load(); }
    uint64_t getRecvBytes() const { return m_recvBytes.load(); }
    uint64_t getSentUsefulBytes() const { return m_sentUsefulBytes.load(); }
    uint64_t getRecvUsefulBytes() const { return m_recvUsefulBytes.load(); }
    uint64_t getSentUsefulMsgs() const { return m_sentUsefulMsgs.load(); }
    uint64_t getRecvUsefulMsgs() const { return m_recvUsefulMsgs.load(); }

protected:
    std::shared_ptr<ZqIpclibLink> getLink() const;
    Executor getExecutor() const { return m_executor.lock(); }

private:
    ZqIpcStatusCode connectExistingLink(const std::shared_ptr<ZqIpclibLink>& link);
    ZqIpcStatusCode connectNewLink(sarvik::Flags<ZqIpclibStreamFlag> flags, const std::shared_ptr<ZqIpclibLink>& link,
                                   const Executor& executor);
    void completeConnectExistingLink(ZqIpcStatusCode status, uint32_t peerFlags, uint64_t peerStreamId,
                                     ConnectExistingLinkState newState) REQUIRES(m_mutex);
    ZqIpcStatusCode connectedInit() REQUIRES(m_mutex);
    void decrementOutstandingSends() EXCLUDES(m_waitersMutex);
    std::shared_ptr<ZqIpclibMsg> makeControlMsg(uint32_t type, uint32_t flags, ZqIpcStatusCode status,
                                                uint64_t destination) const;
    // Receive: whether the state takes messages, the byte counters, and queueing a message that
    // passed the state check.
    bool takesMessages() const REQUIRES(m_mutex);
    void countReceived(uint32_t payloadSize) REQUIRES(m_mutex);
    ZqIpcStatusCode takeMessage(std::shared_ptr<ZqIpclibMsg> msg) REQUIRES(m_mutex);
    ZqIpcStatusCode appendBlock(const ZqIpclibMsgHeader& header, const uint8_t* data) REQUIRES(m_mutex);

    // Receive, dispatch and close.
    // Queued messages count in the receive backlog of the stream's link until they are handled
    // or dropped.
    void addIncomingMessage(std::shared_ptr<ZqIpclibMsg> msg) REQUIRES(m_mutex);
    void dropIncomingMessages() REQUIRES(m_mutex);
    // The link the stream is on, or was on: one for the stream's life.
    std::shared_ptr<ZqIpclibLink> backlogLink() const REQUIRES(m_mutex);
    void queueDispatch() REQUIRES(m_mutex);
    void dispatch() EXCLUDES(m_mutex);  // the dispatch task's function
    void onProtoMsg(const std::shared_ptr<ZqIpclibMsg>& msg) EXCLUDES(m_mutex);
    void onProtoClose() EXCLUDES(m_mutex);
    void onProtoCloseAck() EXCLUDES(m_mutex);
    void queueEmptyMsg() REQUIRES(m_mutex);
    void startCloseTimer(std::chrono::milliseconds timeout) REQUIRES(m_mutex);
    void onCloseTimerExpired() EXCLUDES(m_mutex);
    void closeStream() REQUIRES(m_mutex);
    void shutdownStream() REQUIRES(m_mutex);
    void shutdownLocked() REQUIRES(m_mutex);
    void answerPeerClose() REQUIRES(m_mutex);

    mutable platform::thread::Mutex m_mutex;
    ZqIpclibStreamState m_state GUARDED_BY(m_mutex) = ZqIpclibStreamState::Init;
    bool m_dispatchInstalled GUARDED_BY(m_mutex) = false;
    const uint64_t m_id;
    const _GUID m_endpoint;
    const sarvik::PlatformString m_name;
    std::atomic<uint32_t> m_flags;
    std::atomic<ZqIpcStatusCode> m_rejectedReason{ZqIpcStatusCode::Unexpected};
    std::atomic<uint32_t> m_peerVersion;
    std::atomic<uint64_t> m_peerStreamId;
    const std::weak_ptr<sarvik::task::TaskExecutor> m_executor;
    // Set by accept before the first dispatch, read by the dispatch without the lock.
    MsgCallback m_onRecv;
    std::shared_ptr<ZqIpclibLink> m_link GUARDED_BY(m_mutex);
    std::weak_ptr<ZqIpclibLink> m_formerLink GUARDED_BY(m_mutex);
    std::list<std::shared_ptr<ZqIpclibMsg>> m_incomingMsgs GUARDED_BY(m_mutex);
    bool m_onAcceptSendOpenAck GUARDED_BY(m_mutex) = false;
    std::atomic<uint64_t> m_recvBytes{0};
    std::atomic<uint64_t> m_sentUsefulBytes{0};
    std::atomic<uint64_t> m_recvUsefulBytes{0};
    std::atomic<uint64_t> m_sentUsefulMsgs{0};
    std::atomic<uint64_t> m_recvUsefulMsgs{0};
    std::shared_ptr<ZqIpclibMsg> m_partialMsg GUARDED_BY(m_mutex);
    ConnectExistingLinkState m_connectExistingLinkState GUARDED_BY(m_mutex) =
        ConnectExistingLinkState::ConnectExistingLinkStateNone;
    ZqIpcStatusCode m_connectStatus GUARDED_BY(m_mutex) = ZqIpcStatusCode::Unexpected;
    const std::chrono::milliseconds m_openAckTimeout{0};
    std::unique_ptr<std::condition_variable> m_connectCondition GUARDED_BY(m_mutex);
    std::atomic<uint32_t> m_outstandingSends{0};
    std::atomic<uint32_t> m_outstandingSendsWaitersCount{0};
    platform::thread::Mutex m_waitersMutex;
    std::list<std::pair<uint32_t, std::condition_variable*>> m_waiters GUARDED_BY(m_waitersMutex);
    sarvik::task::WorkTask<void(std::shared_ptr<ZqIpclibStream>)> m_dispatchTask GUARDED_BY(m_mutex);
    sarvik::task::TimerTask m_closeTimer GUARDED_BY(m_mutex);
    StreamDispatchState m_dispatchState GUARDED_BY(m_mutex) = StreamDispatchState::Idle;
    EmptyMessageState m_emptyMessageState GUARDED_BY(m_mutex) = EmptyMessageState::NotRequired;
    StreamClosePhase m_closePhase GUARDED_BY(m_mutex) = StreamClosePhase::None;

    static std::atomic<uint64_t> m_streamIdCtrl;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibStreamState>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibStreamState, &sarvik::ipc::streamStateName> {};
