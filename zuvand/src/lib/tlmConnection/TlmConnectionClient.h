#pragma once
// The client end of a TLM connection: opens one named IPC stream to the telemetry service's
// endpoint, checks that the process at the other end is the genuine service running as root,
// completes the TLM handshake, then passes the service's requests to its owner and sends the
// owner's messages.
//
//   auto client = std::make_shared<TlmConnectionClient>(loggerGroup);
//   client->Init(endpoint, "vantleConnectorCompatHelper", onMessage, onClosed, /*testMode=*/false);
//   if (client->StartConnection() != TlmStatus::Success) ...
//   client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, reply);
//
// Life cycle: Idle -> Init -> Initialized -> StartConnection -> Started -> CloseConnection (or the
// end of the stream) -> Initialized; a failed start leaves it Initialized. Always held by
// std::shared_ptr. Init, StartConnection and CloseConnection run on the owner's thread under the
// client's mutex (StartConnection holds it for the whole handshake, up to its time-out, unless
// InterruptStarts ends it: a process that is stopping does not wait for its service). The message
// and closed callbacks run on the IPC library's queue with no lock of the client held; the sends
// take no lock of the client and may be called from the message callback. Lock order: owner,
// this client, its protocol, the IPC stream, the IPC link.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/thread/Mutex.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "src/lib/tlmProtocol/TlmMsg.h"
#include "src/lib/tlmProtocol/TlmOpCode.h"
#include "src/lib/utils/TlmStatus.h"

namespace sarvik::ipc {
class ZqIpclib;
class ZqIpclibMsg;
class ZqIpclibStream;
}  // namespace sarvik::ipc
namespace sarvik::log {
class LoggerGroup;
}

namespace telemetry {

class AclMgr;
class TlmProtocol;

class TlmConnectionClient : public std::enable_shared_from_this<TlmConnectionClient> {
public:
    using MessageCallback = std::function<void(std::shared_ptr<TlmMsg>)>;
    using ClosedCallback = std::function<void(std::shared_ptr<sarvik::ipc::ZqIpclibStream>)>;

    static constexpr std::chrono::milliseconds kHandshakeTimeout{10000};

    enum State : uint32_t { Idle = 0, Initialized = 1, Started = 2, Stopping = 3 };

    // handshakeTimeout: how long StartConnection waits for the service's handshake answer.
    explicit TlmConnectionClient(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                 std::chrono::milliseconds handshakeTimeout = kHandshakeTimeout);
    virtual ~TlmConnectionClient();
    TlmConnectionClient(const TlmConnectionClient&) = delete;
    TlmConnectionClient& operator=(const TlmConnectionClient&) = delete;

    // Makes the IPC library object and the access manager. testMode is kept for the access
    // manager, which lets it weaken nothing.
    virtual TlmStatus Init(const _GUID& serverGuid, const sarvik::PlatformString& clientName, MessageCallback onMessage,
                           ClosedCallback onClosed, bool testMode);
    // Connects, verifies the peer and completes the handshake.
    virtual TlmStatus StartConnection();
    // The process is stopping: every StartConnection in progress in it ends with Disconnected
    // (the stream it made is shut down), and each later one fails so at once, until
    // AllowStarts. A connection already started is left alone. Any thread, not in signal context.
    static void InterruptStarts();
    static void AllowStarts();
    virtual TlmStatus CloseConnection();
    // A request without an awaited response.
    virtual TlmStatus SendIpcMessage(TlmOpCode opCode, std::string_view data);
    virtual TlmStatus SendIpcResponse(TlmOpCode opCode, std::string_view data, uint32_t invokeId);

    State GetState() const;
    // The "ServerId" of the last handshake.
    std::string GetServerId() const;
    // Why the last StartConnection could not go on when the cause is in this process, not in the
    // server (too few descriptors left to check the server); empty otherwise.
    std::string GetStartFailure() const;

private:
    using Stream = std::shared_ptr<sarvik::ipc::ZqIpclibStream>;
    // A check that could not be made is not a server found false.
    enum class ServerCheck { verified, refused, tooFewDescriptors };

    class StartInProgress;

    TlmStatus Handshake(const std::shared_ptr<TlmProtocol>& protocol, const Stream& stream) REQUIRES(m_mutex);
    // Records the stream a start made; false when the start was interrupted meanwhile.
    bool KeepStartingStream(const Stream& stream) EXCLUDES(m_startMutex);
    // InterruptStarts for this client's start in progress: the stream to shut down, if it has one.
    Stream InterruptStart() EXCLUDES(m_startMutex);
    ServerCheck VerifyServer(const Stream& stream) const REQUIRES(m_mutex);
    void DropStream() REQUIRES(m_mutex);
    void HandleMessageReceived(const Stream& stream, std::shared_ptr<sarvik::ipc::ZqIpclibMsg> message,
                               TlmOpCode opCode, const uint8_t* payload, uint32_t length, uint32_t invokeId);
    void HandleStreamClosed(const Stream& stream);
    std::shared_ptr<TlmProtocol> GetProtocol() const;

    mutable platform::thread::Mutex m_mutex;
    // A leaf lock for the protocol pointer alone, so sends never wait for a handshake.
    mutable platform::thread::Mutex m_protocolMutex;
    // Set once by Init, before a stream exists to call back; read by the callbacks without a lock.
    MessageCallback m_onMessage;
    ClosedCallback m_onClosed;
    _GUID m_serverEndpoint GUARDED_BY(m_mutex){};
    sarvik::PlatformString m_clientName GUARDED_BY(m_mutex);
    sarvik::PlatformString m_clientId GUARDED_BY(m_mutex);
    std::string m_serverId GUARDED_BY(m_mutex);
    std::string m_startFailure GUARDED_BY(m_mutex);
    std::shared_ptr<sarvik::ipc::ZqIpclib> m_ipc GUARDED_BY(m_mutex);
    Stream m_stream GUARDED_BY(m_mutex);
    // Set and reset with m_mutex held as well.
    std::shared_ptr<TlmProtocol> m_protocol GUARDED_BY(m_protocolMutex);
    std::shared_ptr<AclMgr> m_acl GUARDED_BY(m_mutex);
    State m_state GUARDED_BY(m_mutex) = Idle;
    const std::shared_ptr<sarvik::log::LoggerGroup> m_loggerGroup;
    bool m_testMode GUARDED_BY(m_mutex) = false;
    const std::chrono::milliseconds m_handshakeTimeout;
    // The start in progress, as InterruptStarts sees it; a leaf lock, taken with m_mutex held or not.
    mutable platform::thread::Mutex m_startMutex;
    Stream m_startingStream GUARDED_BY(m_startMutex);
    bool m_startInterrupted GUARDED_BY(m_startMutex) = false;
};

}  // namespace telemetry
