// The link over one connected, non-blocking Unix-domain stream socket.
//
// Owns the wire format after the handshake: every message travels as a 36-byte header followed
// by its payload, both ways, with no other framing, keep-alive or idle time-out. A send on an
// idle link writes at once and leaves its completion to an unhurried pass (one that a send
// coming meanwhile promotes, so a burst is still written by one gathered pass); otherwise a send
// pass drains the queue with gathered writes, keeps partial writes in the messages and hands the
// queue back after about 64 KiB of payload. A
// receive pass cuts the byte stream into messages and routes them to streams by destination
// id. A link that stops on its own tells the peer with the link-stopped notice.
//
//   auto link = ZqIpclibFactory::MakeLink(ep, flags, onStopping, onClosed, options);
//   link->setSocket(connectedSocket);     // by the connector or the socket listener
//   link->start(executor, posixStatus);   // Connecting -> Connected
//
// Threads: after start everything runs on the library's concurrent queue. The receive pass runs
// without the link lock (the receive task delivers one event per Start); the send pass holds
// the lock except while it writes and completes messages.
#pragma once

#include <memory>

#include "sarvik/base/Handles.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkBufferUdsPosix.h"

namespace sarvik::ipc {

class ZqIpclibLinkUdsPosix : public ZqIpclibLink {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    static constexpr uint32_t DEFAULT_CHANNEL_SIZE = 65536;
    static constexpr uint32_t MinSendLowWaterMark = 36;
    static constexpr uint32_t DefaultRecvBufferSize = 8192;

    // Connecting side; `options` say where endpoint sockets live.
    static std::shared_ptr<ZqIpclibLinkUdsPosix> makeConnecting(const _GUID& endpoint,
                                                                sarvik::Flags<ZqIpclibLinkFlag> flags,
                                                                LinkCallback stoppingCallback,
                                                                LinkCallback closedCallback,
                                                                ZqIpclibEndpointOptions options);
    // Accepting side, with what the handshake told about the peer.
    static std::shared_ptr<ZqIpclibLinkUdsPosix> makeAccepting(
        const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags, LinkCallback closedCallback,
        std::shared_ptr<ZqIpclibLinkListener> listener, uint32_t channelSize, uint32_t peerVersion, uint64_t peerLinkId,
        uint32_t peerProcessId, const sarvik::PlatformString& clientProcessUsername,
        sarvik::Flags<ZqIpclibPeerInfoTrustFlag> trustFlags);

    ZqIpclibLinkUdsPosix(const ConstructorKey&, const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                         LinkCallback stoppingCallback, LinkCallback closedCallback, ZqIpclibEndpointOptions options);
    ZqIpclibLinkUdsPosix(const ConstructorKey&, const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                         LinkCallback closedCallback, std::shared_ptr<ZqIpclibLinkListener> listener,
                         uint32_t channelSize, uint32_t peerVersion, uint64_t peerLinkId, uint32_t peerProcessId,
                         const sarvik::PlatformString& clientProcessUsername,
                         sarvik::Flags<ZqIpclibPeerInfoTrustFlag> trustFlags);
    ~ZqIpclibLinkUdsPosix() override;

    ZqIpcStatusCode start(std::shared_ptr<sarvik::task::TaskExecutor> executor, unsigned int& posixStatus) override;
    void linkError() override;

    // The connection's descriptor; set before start.
    void setSocket(sarvik::shared_fd socket) { m_socket = std::move(socket); }
    const sarvik::shared_fd& getSocket() const { return m_socket; }
    // Records the peer's process id as known (trust flag ProcessId).
    void setPeerProcessId(uint32_t pid);
    // Records the peer's kernel credentials: its process id as above, and its user id.
    void setPeerCredentials(uint32_t pid, uint32_t uid);
    // Where endpoint sockets live, for the connector.
    const ZqIpclibEndpointOptions& getEndpointOptions() const { return m_options; }

protected:
    void stop(Lock& lock) override;
    ZqIpcStatusCode recv(StreamMap& streams) override;
    sarvik::task::WaitTask makeRecvReadyTask(std::function<void()> handler) override;
    void stopWorkers() override;
    void linkStop(Lock& lock) override;
    ZqIpcStatusCode performDeferredSend(Lock& lock) override;
    void startSending(Lock& lock) override;

private:
    // More: the socket is full; Yield: the pass used up its budget with the socket writable.
    enum class PassOutcome { Done, More, Yield, Failed, Closing };
    using MsgList = std::list<std::shared_ptr<ZqIpclibMsg>>;
    // What a send pass has done so far, carried from step to step.
    struct SendPass {
        MsgList completed;     // written; completed once the lock is released
        MsgList failed;        // taken off a stopping link unwritten
        uint64_t payload = 0;  // payload written, against the pass budget
        uint64_t written = 0;  // bytes written and not yet taken off the queued count
        PassOutcome outcome = PassOutcome::Done;
        bool drained = false;  // everything written and nothing new when the pass settled
    };

    int fd() const { return m_socket.get(); }
    // Error or ShuttingDown: the link is being shut down at once.
    bool isStopping() const {
        return m_state == ZqIpclibLinkState::Error || m_state == ZqIpclibLinkState::ShuttingDown;
    }
    void linkError(Lock& lock);
    ZqIpcStatusCode configureUDSLowWaterMark();
    ZqIpcStatusCode createRecvBuffer();
    void stopRecvWorker(Lock& lock);
    ZqIpcStatusCode sendLinkCloseReason(Lock& lock, uint32_t reason);
    // The steps of a deferred send pass; each begins and ends with the lock held.
    // False when there is nothing for this pass to do.
    bool beginSendPass(Lock& lock);
    // Writes the queue, batch after batch, until it is empty, the socket is full, the budget
    // is spent or the link stops.
    void writeQueue(Lock& lock, SendPass& pass);
    // The deferred-send state the pass leaves behind.
    void settleSendState(Lock& lock, SendPass& pass);
    // Whatever the pass's outcome asks for next: a writable event, another pass, a stop.
    void followUpSendPass(Lock& lock, const SendPass& pass);
    // Writes from the front of `batch` without the lock; completed messages move to the pass.
    PassOutcome writeBatch(MsgList& batch, SendPass& pass);
    // What the backlog bound leaves for the buffer's part of one read, and never less than a
    // header: a whole buffer read just under the bound would otherwise hold a buffer's worth of
    // requests past it, and their answers past the send bound.
    uint32_t backlogRoom() const;
    // One read into the receive buffer, the rest of a large payload straight into its message.
    ZqIpcStatusCode readSocket(bool& filledRoom);
    // Cuts the buffered bytes into messages and hands them to their streams.
    ZqIpcStatusCode parseReceived(StreamMap& streams, bool& peerStopped);
    ZqIpcStatusCode deliver(std::shared_ptr<ZqIpclibMsg> msg, StreamMap& streams);
    // Answers an accepting OpenAck that reached no waiting opener with a Shutdown of the stream.
    void refuseLateOpenAck(const ZqIpclibMsg& msg);
    // Completes the messages at the front of `batch` that were written before the pass.
    void completeWritten(MsgList& batch);
    void completeAll(MsgList& msgs, ZqIpcStatusCode status);
    // Completes messages taken off a stopping link: written ones with Success, the rest with
    // StreamClosed.
    void completeTaken(MsgList& msgs);

    sarvik::shared_fd m_socket;
    std::weak_ptr<sarvik::task::TaskExecutor> m_executor;
    sarvik::task::WaitTask m_writeReady;
    std::unique_ptr<ZqIpclibLinkBufferUdsPosix> m_recvBuffer;
    std::shared_ptr<ZqIpclibMsg> m_receivingMsg;
    const uint32_t m_channelSize;
    const ZqIpclibEndpointOptions m_options;
};

}  // namespace sarvik::ipc
