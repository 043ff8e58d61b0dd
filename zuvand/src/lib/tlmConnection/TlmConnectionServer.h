#pragma once
// The service end of TLM connections: listens on an IPC endpoint, accepts named streams from the
// signed local client programs it was made for (AcceptedTlmClients), answers their handshake
// with its server id, learns which streams are ready (they sent TlmOnMonitorReady), passes their
// messages to its owner, and sends messages and requests to one or to all ready streams.
//
//   auto server = std::make_shared<TlmConnectionServer>(loggerGroup, AcceptedTlmClients::HelperHostOnly);
//   server->Init(endpoint, onMessage, onClosed, /*testMode=*/false);
//   server->Start();
//   server->SendIpcMessageToAll(TlmOpCode::TlmToMonitorMessage, command);
//   server->Stop();
//
// Life cycle: Idle -> Init -> Initialized -> Start -> Started -> Stop -> (Stopping) ->
// Initialized; Start may run again after Stop. Always held by std::shared_ptr. Init, Start, Stop
// and the sends run on the owner's threads; stream events and messages arrive on the IPC
// library's queue. The server's mutex guards state, connections and the ready set; it is held
// while a send goes through a protocol (order: this mutex, the protocol's, the IPC stream's, the
// IPC link's) and during Stop except while waiting. The owner's callbacks run with no lock of the
// server held; none begins once Stop has begun, and Stop returns only after those that began
// have returned (a callback may call Stop itself: it is not waited for), so the owner must not
// call Stop holding a lock its callbacks take.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/thread/Mutex.h"
#include "sarvik/base/Expected.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "src/lib/aclMgr/AcceptedTlmClients.h"
#include "src/lib/tlmConnection/TlmConnectionServerState.h"
#include "src/lib/tlmProtocol/TlmMsg.h"
#include "src/lib/tlmProtocol/TlmOpCode.h"
#include "src/lib/utils/TlmStatus.h"

namespace sarvik::ipc {
class ZqIpclib;
class ZqIpclibListener;
class ZqIpclibMsg;
class ZqIpclibStream;
}  // namespace sarvik::ipc
namespace sarvik::log {
class LoggerGroup;
}

namespace telemetry {

class AclMgr;
class TlmProtocol;

// One accepted stream.
struct _Connection {
    sarvik::PlatformString id;    // the client's GUID text (third piece of the stream name)
    sarvik::PlatformString name;  // the client name (second piece)
    std::shared_ptr<TlmProtocol> protocol;
    std::shared_ptr<sarvik::ipc::ZqIpclibStream> stream;
};

class TlmConnectionServer : public std::enable_shared_from_this<TlmConnectionServer> {
public:
    using MessageCallback = std::function<void(std::shared_ptr<TlmMsg>)>;
    using ClosedCallback = std::function<void(const sarvik::PlatformString&)>;

    static constexpr std::chrono::milliseconds kRequestTimeout{1000};

    // accepted: the client programs whose streams are taken, every other peer refused with
    // AccessDenied; stopTimeout: how long Stop waits for the streams to close.
    explicit TlmConnectionServer(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                 AcceptedTlmClients accepted = AcceptedTlmClients::AnyClientProgram,
                                 std::chrono::milliseconds stopTimeout = kDefaultStopTimeout);
    virtual ~TlmConnectionServer();
    TlmConnectionServer(const TlmConnectionServer&) = delete;
    TlmConnectionServer& operator=(const TlmConnectionServer&) = delete;

    // The callbacks are replaced in every state. testMode is kept for the access manager, which
    // lets it weaken nothing.
    virtual TlmStatus Init(const _GUID& endpoint, MessageCallback onMessage, ClosedCallback onClosed, bool testMode);
    virtual TlmStatus Start();
    virtual TlmStatus Stop();
    virtual TlmStatus SendIpcMessageToOne(const sarvik::PlatformString& streamName, TlmOpCode opCode,
                                          std::string_view data);
    virtual TlmStatus SendIpcMessageToAll(TlmOpCode opCode, std::string_view data);
    // Sends a request and waits up to one second for its response.
    virtual sarvik::expected<std::shared_ptr<TlmMsg>, TlmStatus> SendIpcRequestToOne(
        const sarvik::PlatformString& streamName, TlmOpCode opCode, std::string_view data);
    // The number of ready streams.
    virtual std::size_t GetConnectionCount();
    // Sends a request to the ready stream only when it is the only one, counted and sent under
    // one hold of the mutex, so no stream can become ready or leave in between. readyCount gets
    // the count; InvalidState when not started, InvalidConn when the count is not 1.
    TlmStatus SendIpcMessageToSoleReady(TlmOpCode opCode, std::string_view data, std::size_t& readyCount);

    TlmConnectionServerState GetState() const;
    std::string GetServerId() const;

private:
    using Stream = std::shared_ptr<sarvik::ipc::ZqIpclibStream>;

    static constexpr std::chrono::milliseconds kDefaultStopTimeout{30000};

    // The IPC library's calls into this server, counted outside it until they let it go: Stop
    // waits for them, so the server is never destroyed on the library's queue after its owner
    // stopped and released it.
    struct LibraryCalls {
        platform::thread::Mutex mutex;
        std::condition_variable none;
        std::ptrdiff_t count GUARDED_BY(mutex) = 0;
    };
    class LibraryCallScope;
    // As WeakCall, counted in m_libraryCalls.
    template <typename Method>
    auto LibraryCall(Method method);
    void WaitForOtherLibraryCalls();

    void HandleStreamOpened(const Stream& stream);
    bool AcceptInternalStream(const Stream& stream, const sarvik::PlatformString& name,
                              const sarvik::PlatformString& id);
    bool IsAcceptedClient(const AclMgr& acl, const Stream& stream) const;
    void HandleMessageReceived(const Stream& stream, std::shared_ptr<sarvik::ipc::ZqIpclibMsg> message,
                               TlmOpCode opCode, const uint8_t* payload, uint32_t length, uint32_t invokeId);
    void AnswerHandshake(const sarvik::PlatformString& streamName, uint32_t invokeId);
    void HandleMonitorReady(const sarvik::PlatformString& streamName, std::shared_ptr<TlmMsg> message);
    void HandleStreamClosed(const Stream& stream);
    // Runs an owner callback counted in m_ownerCallbacksInFlight (under the mutex, while Started),
    // with no lock held; the count goes down when it returns.
    void RunOwnerCallback(const std::function<void()>& call);
    TlmStatus SendToReadyStream(const sarvik::PlatformString& streamName, TlmOpCode opCode, std::string_view data)
        REQUIRES(m_mutex);
    // The ready connection of that name; InvalidState, InvalidParam or Unexpected before sending.
    sarvik::expected<std::shared_ptr<_Connection>, TlmStatus> FindReadyConnection(
        const sarvik::PlatformString& streamName) const REQUIRES(m_mutex);

    mutable platform::thread::Mutex m_mutex;
    MessageCallback m_onMessage GUARDED_BY(m_mutex);
    ClosedCallback m_onClosed GUARDED_BY(m_mutex);
    std::shared_ptr<const AclMgr> m_acl GUARDED_BY(m_mutex);
    _GUID m_endpoint GUARDED_BY(m_mutex){};
    std::string m_serverId GUARDED_BY(m_mutex);
    std::shared_ptr<sarvik::ipc::ZqIpclib> m_ipc GUARDED_BY(m_mutex);
    std::shared_ptr<sarvik::ipc::ZqIpclibListener> m_listener GUARDED_BY(m_mutex);
    std::unordered_map<sarvik::PlatformString, std::shared_ptr<_Connection>> m_connections GUARDED_BY(m_mutex);
    std::unordered_set<sarvik::PlatformString> m_readyStreams GUARDED_BY(m_mutex);
    std::condition_variable m_connectionsClosed;
    std::ptrdiff_t m_ownerCallbacksInFlight GUARDED_BY(m_mutex) = 0;
    std::condition_variable m_ownerCallbacksDone;
    TlmConnectionServerState m_state GUARDED_BY(m_mutex) = TlmConnectionServerState::Idle;
    const std::shared_ptr<sarvik::log::LoggerGroup> m_loggerGroup;
    const AcceptedTlmClients m_accepted;
    const std::chrono::milliseconds m_stopTimeout;
    const std::shared_ptr<LibraryCalls> m_libraryCalls = std::make_shared<LibraryCalls>();
};

}  // namespace telemetry
