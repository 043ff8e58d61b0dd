/*
 * Takes in named IPC streams from local client programs, vets each peer, and moves messages
 * between the accepted streams and the owner. Init prepares the IPC object and Start listens; from
 * then on the library's events come in through LibraryCall wrappers that hold the server weakly
 * and count themselves. An opened stream is checked and stored under its name, its messages are
 * dispatched by opcode, a monitor-ready message opens it for owner traffic in both directions, and
 * its closing removes it. One mutex guards the tables and the state, while slow or foreign work
 * (the peer check, owner callbacks, waiting for a response) runs outside it. Stop relies on two
 * counts, owner callbacks in flight and library calls in progress.
 */
#include "src/lib/tlmConnection/TlmConnectionServer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/log/ComponentLogger.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/macos/utils/UserUtils.h"
#include "src/lib/tlmProtocol/TlmProtocol.h"
#include "src/lib/utils/GuidUtils.h"
#include "src/lib/utils/WeakCall.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;
using State = TlmConnectionServerState;

const std::shared_ptr<sarvik::log::Logger>& s_logger =
    sarvik::log::CreateComponentLogger("telemetry::TlmConnectionServer");

constexpr uint32_t kIpclibInitFlags = 2;
constexpr uint32_t kListenFlags = 0x20;  // a Unix-domain socket

// The owner callbacks of connection servers that run on this thread, so that a Stop called from
// one of them waits only for the others; and the same for the library's calls.
thread_local std::vector<const TlmConnectionServer*> t_ownerCallbacks;
// Holds the addresses of the servers' call counters, one entry for each call on this thread's
// stack, and uses them only for comparison.
thread_local std::vector<const void*> t_libraryCalls;

// Views the same memory without copying, so the text must outlive the call that takes the pointer.
// No terminator is implied; callers pass the size separately.
const uint8_t* Bytes(std::string_view data) {
    return reinterpret_cast<const uint8_t*>(data.data());
}

// The peer's user as the kernel recorded it when the peer connected: the id where the link kept
// it, else the id of the account the link named from it.
std::optional<uint32_t> KernelPeerUid(const sarvik::ipc::ZqIpclibStream& stream) {
    if (const auto uid = stream.getPeerUserId()) {
        return uid;
    }
    const auto name = stream.getClientProcessUsername();
    if (name.empty()) {
        return std::nullopt;
    }
    // An account name that cannot be resolved gives an empty result instead of a default number:
    // 0, for example, would mean root.
    const auto uid = macos::UserUtils().GetUserID(name);
    return uid ? std::optional<uint32_t>(*uid) : std::nullopt;
}

}  // namespace

// Counts one library call for as long as the scope lives, in the server's shared counter and in
// this thread's list. It keeps only a reference to the counter; the closure made by LibraryCall
// owns it, so the counter is still there when the server is already gone.
class TlmConnectionServer::LibraryCallScope {
public:
    explicit LibraryCallScope(LibraryCalls& calls) : m_calls(calls) {
        platform::thread::MutexLock lock(m_calls.mutex);
        ++m_calls.count;
        t_libraryCalls.push_back(&m_calls);
    }
    ~LibraryCallScope() {
        // Scopes on one thread nest, so the last entry is the one this scope pushed.
        t_libraryCalls.pop_back();
        platform::thread::MutexLock lock(m_calls.mutex);
        if (--m_calls.count == 0) {
            m_calls.none.notify_all();
        }
    }
    LibraryCallScope(const LibraryCallScope&) = delete;
    LibraryCallScope& operator=(const LibraryCallScope&) = delete;

private:
    LibraryCalls& m_calls;
};

template <typename Method>
auto TlmConnectionServer::LibraryCall(Method method) {
    // The closure owns the counter but not the server, so a callback kept by the library does not
    // keep the server alive. If no shared_ptr holds the server when this runs, the weak pointer is
    // empty and the resulting calls do nothing.
    return [weak = weak_from_this(), calls = m_libraryCalls, method](auto&&... args) {
        // Counted before the weak pointer is locked, so the strong reference taken below exists
        // only while the call is counted.
        const LibraryCallScope counted(*calls);
        // The reference goes before the count drops.
        if (const auto server = weak.lock()) {
            ((*server).*method)(std::forward<decltype(args)>(args)...);
        }
    };
}

void TlmConnectionServer::WaitForOtherLibraryCalls() {
    // The number of this server's library calls already on this thread's stack: 0 when Stop comes
    // from an ordinary owner thread, 1 when it comes from a callback run inside one library call.
    const auto own = std::count(t_libraryCalls.begin(), t_libraryCalls.end(), m_libraryCalls.get());
    LibraryCalls& calls = *m_libraryCalls;
    platform::thread::MutexLock lock(calls.mutex);
    calls.none.wait(lock.native(), [&]() REQUIRES(calls.mutex) { return calls.count == own; });
}

TlmConnectionServer::TlmConnectionServer(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                         AcceptedTlmClients accepted, std::chrono::milliseconds stopTimeout)
    : m_loggerGroup(std::move(loggerGroup)), m_accepted(accepted), m_stopTimeout(stopTimeout) {
    if (m_loggerGroup) {
        m_loggerGroup->AddLogger(s_logger);
    }
    s_logger->Info(SourceLocation::Current(), "Construct TlmConnectionServer.");
}

// State and IPC object are copied out first, so that uninit runs without the mutex. The weak
// pointers in the library callbacks have expired by now, so a late event finds no server and does
// nothing.
TlmConnectionServer::~TlmConnectionServer() {
    State state;
    std::shared_ptr<sarvik::ipc::ZqIpclib> ipc;
    {
        platform::thread::MutexLock lock(m_mutex);
        state = m_state;
        ipc = m_ipc;
    }
    if (m_loggerGroup) {
        s_logger->Info(SourceLocation::Current(), "Start to destruct TlmConnectionServer.");
    }
    // After a failed Init the state is still Idle although m_ipc is set, and uninit is skipped for
    // it.
    if (state != State::Idle && ipc) {
        // Tearing down: the library's stop goes on whatever it answers.
        (void)ipc->uninit();
    }
    if (m_loggerGroup) {
        s_logger->Info(SourceLocation::Current(), "Destruct TlmConnectionServer completed.");
        m_loggerGroup->RemoveLogger(s_logger);
    }
}

TlmConnectionServerState TlmConnectionServer::GetState() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_state;
}

std::string TlmConnectionServer::GetServerId() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_serverId;
}

TlmStatus TlmConnectionServer::Init(const _GUID& endpoint, MessageCallback onMessage, ClosedCallback onClosed,
                                    bool testMode) {
    platform::thread::MutexLock lock(m_mutex);
    // Replaced before the state is looked at: Init on a started server returns InvalidState, yet
    // the next message already goes to the new callback, because handlers copy it afresh for each
    // message.
    m_onMessage = std::move(onMessage);
    m_onClosed = std::move(onClosed);
    s_logger->Info(SourceLocation::Current(), "Start to initialize TlmConnectionServer.");
    if (m_state == State::Initialized) {
        s_logger->Info(SourceLocation::Current(), "TlmConnectionServer has already initialized.");
        return TlmStatus::Success;
    }
    if (m_state != State::Idle) {
        s_logger->Error(SourceLocation::Current(), "Fail to initialize TlmConnectionServer, invalid state: {}.",
                        m_state);
        return TlmStatus::InvalidState;
    }
    // Access manager, server id and endpoint are set only on the way out of Idle. Stop goes back
    // to Initialized, so a later Init changes the callbacks alone, and a restarted server keeps
    // its id and its endpoint.
    m_acl = std::make_shared<const AclMgr>(m_loggerGroup, testMode);
    m_serverId = guidutils::GuidToString(guidutils::NewGuid());
    m_endpoint = endpoint;
    m_ipc = sarvik::ipc::ZqIpclib::makeZqIpclib();
    // On failure the state stays Idle, so Init may be called again and builds these objects anew.
    if (m_ipc->init(sarvik::Flags<sarvik::ipc::ZqIpclibFlag>(kIpclibInitFlags)) != ZqIpcStatusCode::Success) {
        return TlmStatus::Unexpected;
    }
    m_state = State::Initialized;
    s_logger->Info(SourceLocation::Current(), "TlmConnectionServer is initialized.");
    return TlmStatus::Success;
}

TlmStatus TlmConnectionServer::Start() {
    s_logger->Info(SourceLocation::Current(), "TlmConnectionServer is starting.");
    platform::thread::MutexLock lock(m_mutex);
    if (m_state == State::Started) {
        s_logger->Info(SourceLocation::Current(), "TlmConnectionServer has already started.");
        return TlmStatus::Success;
    }
    if (m_state != State::Initialized) {
        s_logger->Error(SourceLocation::Current(), "Fail to start TlmConnectionServer, invalid state: {}.", m_state);
        return TlmStatus::InvalidState;
    }
    // The mutex is held from here until the state is set. A stream that opens on the library's
    // queue in the meantime blocks in GetState and then sees Started, instead of being refused for
    // coming early.
    auto listener = m_ipc->listen(m_endpoint, sarvik::Flags<sarvik::ipc::ZqIpclibListenerFlag>(kListenFlags),
                                  LibraryCall(&TlmConnectionServer::HandleStreamOpened), nullptr);
    if (!listener) {
        s_logger->Error(SourceLocation::Current(), "Ipclib fail to listen, status:{}.", listener.error());
        return TlmStatus::Unexpected;
    }
    m_listener = *listener;
    const auto accepting = m_listener->accepting();
    if (accepting != ZqIpcStatusCode::Success) {
        s_logger->Error(SourceLocation::Current(), "Ipclib listener accepting error: {}.", accepting);
        return TlmStatus::Unexpected;
    }
    // Set only after the listener accepts, so a failed Start leaves Initialized and may be
    // repeated.
    m_state = State::Started;
    s_logger->Info(SourceLocation::Current(), "TlmConnectionServer is started.");
    return TlmStatus::Success;
}

TlmStatus TlmConnectionServer::Stop() {
    s_logger->Info(SourceLocation::Current(), "TlmConnectionServer is stopping.");
    platform::thread::MutexLock lock(m_mutex);
    if (m_state == State::Initialized) {
        s_logger->Info(SourceLocation::Current(), "TlmConnectionServer has already stopped.");
        return TlmStatus::Success;
    }
    if (m_state != State::Started) {
        s_logger->Info(SourceLocation::Current(), "Failed to stop TlmConnectionServer, invalid state: {}.", m_state);
        return TlmStatus::InvalidState;
    }
    // From here on the message handlers and the sends turn work away, and HandleStreamClosed
    // signals this method instead of calling the owner. A second Stop or a Start that gets the
    // mutex during the waits below returns InvalidState.
    m_state = State::Stopping;
    if (m_listener) {
        // Stopping goes on whatever the listener or a stream answers.
        (void)m_listener->close();
    }
    // Closing is only a request here. HandleStreamClosed erases each entry on the library's queue
    // once the wait below lets go of the mutex; erasing inside this loop would upset the
    // iteration.
    for (const auto& [name, connection] : m_connections) {
        (void)connection->stream->close(std::chrono::milliseconds::max());
    }
    // Running out of time is logged but does not fail Stop. Entries still left stay in the map
    // until their close event comes, which erases them in any state and calls the owner only in
    // Started.
    if (!m_connectionsClosed.wait_for(lock.native(), m_stopTimeout,
                                      [this]() REQUIRES(m_mutex) { return m_connections.empty(); })) {
        s_logger->Error(SourceLocation::Current(), "Timeout for all connections closed.");
    }
    // No owner callback begins once the state left Started; those that began are waited for,
    // except the callbacks of this server that called Stop on this very thread.
    const auto callingCallbacks = std::count(t_ownerCallbacks.begin(), t_ownerCallbacks.end(), this);
    // With three callbacks in flight and Stop called from one of them, callingCallbacks is 1 and
    // the wait ends when the count has fallen from 3 to 1. Waiting for 0 would make that callback
    // wait for itself.
    m_ownerCallbacksDone.wait(lock.native(),
                              [&]() REQUIRES(m_mutex) { return m_ownerCallbacksInFlight == callingCallbacks; });
    m_state = State::Initialized;
    // Released before the last wait: library calls still running may need this mutex to finish,
    // and would be stuck if it were held while waiting for them.
    lock.unlock();
    WaitForOtherLibraryCalls();
    s_logger->Info(SourceLocation::Current(), "TlmConnectionServer is stopped.");
    return TlmStatus::Success;
}

// Checks go from cheap to costly: server state, name format, stream type, and only then the peer
// check in AcceptInternalStream. Each path that does not accept the stream ends in a reject, so a
// new path needs one too.
void TlmConnectionServer::HandleStreamOpened(const Stream& stream) {
    const auto state = GetState();
    if (state != State::Started) {
        s_logger->Error(SourceLocation::Current(), "Invalid connection server state: {}.", state);
        // A refusal the library cannot record means the stream is already closed.
        (void)stream->reject(ZqIpcStatusCode::InvalidState);
        return;
    }
    const auto name = stream->getName();
    s_logger->Info(SourceLocation::Current(), "Incoming new stream request: {}.", name);
    const auto parts = TlmProtocol::DecodeStreamName(name);
    if (!parts) {
        s_logger->Error(SourceLocation::Current(), "Invalid stream name: {}.", name);
        (void)stream->reject(ZqIpcStatusCode::InvalidParam);
        return;
    }
    const auto& [type, clientName, clientId] = *parts;
    if (type != TlmProtocol::s_internalType) {
        (void)stream->reject(ZqIpcStatusCode::InvalidParam);
        return;
    }
    if (AcceptInternalStream(stream, clientName, clientId)) {
        s_logger->Info(SourceLocation::Current(), "New internal stream is accepted: {}.", name);
    } else {
        // A stream already refused keeps its first reason: the IPC library refuses a second one.
        (void)stream->reject(ZqIpcStatusCode::InvalidParam);
    }
}

// The process id is read once and given to both checks, so they speak of the same process. The
// user id comes from the stream's own record, not from a lookup by process id.
bool TlmConnectionServer::IsAcceptedClient(const AclMgr& acl, const Stream& stream) const {
    const uint32_t pid = stream->getPeerProcessId();
    const auto kernelUid = KernelPeerUid(*stream);
    return acl.CheckSameProcess(pid, [&] { return acl.IsAcceptedTlmClient(pid, kernelUid, m_accepted); });
}

bool TlmConnectionServer::AcceptInternalStream(const Stream& stream, const sarvik::PlatformString& name,
                                               const sarvik::PlatformString& id) {
    const auto streamName = stream->getName();
    std::shared_ptr<const AclMgr> acl;
    {
        platform::thread::MutexLock lock(m_mutex);
        // An early look that spares a duplicate name the costly peer check; the answer may be
        // outdated by the time that check ends.
        if (m_connections.contains(streamName)) {
            s_logger->Error(SourceLocation::Current(), "Connection already existed.");
            return false;
        }
        acl = m_acl;
    }
    // The signature check hashes the peer's program, seconds on a loaded machine: under the lock
    // it held every send and every other stream's messages behind it.
    if (!acl || !IsAcceptedClient(*acl, stream)) {
        s_logger->Error(SourceLocation::Current(), "Access is denied on non-signed stream: {}", streamName);
        (void)stream->reject(ZqIpcStatusCode::AccessDenied);
        return false;
    }
    platform::thread::MutexLock lock(m_mutex);
    // Looked up again because the mutex was free during the peer check, and another stream of the
    // same name may have been stored meanwhile. Without this the assignment below would replace a
    // live connection.
    if (m_connections.contains(streamName)) {
        s_logger->Error(SourceLocation::Current(), "Connection already existed.");
        return false;
    }
    // Built before accept, which needs the protocol's receive function. That callback holds the
    // protocol weakly, so the entry in m_connections is what keeps it; if accept fails, nothing
    // has been stored.
    auto protocol = std::make_shared<TlmProtocol>(stream, LibraryCall(&TlmConnectionServer::HandleMessageReceived),
                                                  LibraryCall(&TlmConnectionServer::HandleStreamClosed), m_loggerGroup);
    const auto accepted = stream->accept(sarvik::Flags<sarvik::ipc::ZqIpclibStreamFlag>(),
                                         WeakCall(std::weak_ptr<TlmProtocol>(protocol), &TlmProtocol::ReceiveMessage));
    if (accepted != ZqIpcStatusCode::Success) {
        s_logger->Debug(SourceLocation::Current(), "Failed to accept internal stream: {}.", streamName);
        return false;
    }
    // The mutex has been held since before accept, so a handshake that arrives at once waits in
    // GetState and then finds its connection here. _Connection takes id before name, the reverse
    // of this method's parameters; both have the same type, so a swap would compile unnoticed.
    m_connections[streamName] = std::make_shared<_Connection>(_Connection{id, name, std::move(protocol), stream});
    s_logger->Info(SourceLocation::Current(), "Accepted internal stream: {}.", streamName);
    return true;
}

void TlmConnectionServer::HandleMessageReceived(const Stream& stream, std::shared_ptr<sarvik::ipc::ZqIpclibMsg> message,
                                                TlmOpCode opCode, const uint8_t* payload, uint32_t length,
                                                uint32_t invokeId) {
    // A quick filter only. The mutex is free again after GetState, so the branches that call the
    // owner check the state once more under their own lock.
    if (!stream || GetState() != State::Started) {
        return;
    }
    const auto streamName = stream->getName();
    switch (opCode) {
        case TlmOpCode::TlmHandShakeReq:
            s_logger->Info(SourceLocation::Current(), "Received a hand shake message from stream {}.", streamName);
            AnswerHandshake(streamName, invokeId);
            return;
        case TlmOpCode::TlmToServiceMessage:
        case TlmOpCode::TlmToServiceRsp: {
            MessageCallback callback;
            {
                platform::thread::MutexLock lock(m_mutex);
                // A stream that has not reported ready gets its messages dropped without an
                // answer.
                if (m_state != State::Started || !m_readyStreams.contains(streamName)) {
                    return;
                }
                callback = m_onMessage;
                // Counted under the same hold as the state check. Either Stop comes first and the
                // message is dropped, or the count is up first and Stop waits for the callback.
                ++m_ownerCallbacksInFlight;
            }
            auto msg = std::make_shared<TlmMsg>(TlmMsg{std::move(message), payload, length, opCode, invokeId});
            s_logger->Debug(SourceLocation::Current(), "Received a message from client {}.", streamName);
            // Goes through RunOwnerCallback even when the callback is empty, since the count
            // raised above must come down again.
            RunOwnerCallback([&] {
                if (callback) {
                    callback(std::move(msg));
                }
            });
            return;
        }
        case TlmOpCode::TlmOnMonitorReady:
            s_logger->Info(SourceLocation::Current(), "Received a monitor ready message from stream {}.", streamName);
            HandleMonitorReady(streamName,
                               std::make_shared<TlmMsg>(TlmMsg{std::move(message), payload, length, opCode, invokeId}));
            return;
        default:
            return;
    }
}

// Any stored connection is answered, ready or not, and the handshake does not make it ready. The
// request's invokeId goes back with the response so that the two can be matched.
void TlmConnectionServer::AnswerHandshake(const sarvik::PlatformString& streamName, uint32_t invokeId) {
    platform::thread::MutexLock lock(m_mutex);
    // Gives an object with one key, such as {"ServerId":"abc"} for the id abc.
    const std::string text = nlohmann::json{{"ServerId", m_serverId}}.dump();
    const auto found = m_connections.find(streamName);
    if (found == m_connections.end()) {
        s_logger->Error(SourceLocation::Current(), "Received a wrong handshake request, {}.", streamName);
        return;
    }
    (void)found->second->protocol->SendMessageResponse(TlmOpCode::TlmHandShakeRsp, Bytes(text),
                                                       static_cast<uint32_t>(text.size()), invokeId);
    s_logger->Info(SourceLocation::Current(), "Send back a handshake rsp with serverId.");
}

void TlmConnectionServer::HandleMonitorReady(const sarvik::PlatformString& streamName,
                                             std::shared_ptr<TlmMsg> message) {
    MessageCallback callback;
    {
        platform::thread::MutexLock lock(m_mutex);
        if (m_state != State::Started) {
            return;
        }
        // Keeps the ready set within the connection table: a ready message handled after the
        // stream closed must not bring its name back.
        if (!m_connections.contains(streamName)) {
            s_logger->Error(SourceLocation::Current(), "Received a wrong monitor ready message, {}.", streamName);
            return;
        }
        // Done before the owner is told, so the callback can already send to this stream. A
        // repeated ready message leaves the set as it is but calls the owner again.
        m_readyStreams.insert(streamName);
        callback = m_onMessage;
        ++m_ownerCallbacksInFlight;
    }
    RunOwnerCallback([&] {
        if (callback) {
            callback(std::move(message));
            s_logger->Debug(SourceLocation::Current(), "On monitor ready for stream {}.", streamName);
        }
    });
}

void TlmConnectionServer::HandleStreamClosed(const Stream& stream) {
    if (!stream) {
        return;
    }
    const auto streamName = stream->getName();
    s_logger->Info(SourceLocation::Current(), "Internal stream is closing: {}.", streamName);
    ClosedCallback callback;
    {
        platform::thread::MutexLock lock(m_mutex);
        // Both tables drop the name under one hold, so no send finds a ready name without its
        // connection. Erasing a name that is not there does nothing.
        m_connections.erase(streamName);
        m_readyStreams.erase(streamName);
        // Streams that close during Stop are not reported to the owner; they only wake the wait
        // for an empty table.
        if (m_state == State::Stopping) {
            m_connectionsClosed.notify_all();
            return;
        }
        if (m_state != State::Started) {
            return;
        }
        // Reported whether or not the stream ever became ready, so the owner may hear of a name it
        // has not met before.
        callback = m_onClosed;
        ++m_ownerCallbacksInFlight;
    }
    RunOwnerCallback([&] {
        if (callback) {
            callback(streamName);
        }
    });
    s_logger->Debug(SourceLocation::Current(), "On monitor close for stream {}.", streamName);
}

void TlmConnectionServer::RunOwnerCallback(const std::function<void()>& call) {
    // The bookkeeping sits in a destructor so that the count also falls when the callback leaves
    // by an exception caught further up. Otherwise a later Stop would wait without end.
    struct Running {
        TlmConnectionServer& server;
        explicit Running(TlmConnectionServer& running) : server(running) { t_ownerCallbacks.push_back(&server); }
        ~Running() {
            t_ownerCallbacks.pop_back();
            platform::thread::MutexLock lock(server.m_mutex);
            --server.m_ownerCallbacksInFlight;
            // Signalled at every decrease and not just at zero, because Stop may be waiting for a
            // count above zero.
            server.m_ownerCallbacksDone.notify_all();
        }
    } running(*this);
    call();
}

// InvalidParam covers unknown names as well as accepted streams that are not ready yet. Unexpected
// would mean a ready name without a connection, which the handlers prevent by changing both tables
// together.
sarvik::expected<std::shared_ptr<_Connection>, TlmStatus> TlmConnectionServer::FindReadyConnection(
    const sarvik::PlatformString& streamName) const {
    if (m_state != State::Started) {
        return sarvik::unexpected(TlmStatus::InvalidState);
    }
    if (!m_readyStreams.contains(streamName)) {
        return sarvik::unexpected(TlmStatus::InvalidParam);
    }
    const auto found = m_connections.find(streamName);
    if (found == m_connections.end()) {
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    return found->second;
}

TlmStatus TlmConnectionServer::SendIpcMessageToOne(const sarvik::PlatformString& streamName, TlmOpCode opCode,
                                                   std::string_view data) {
    platform::thread::MutexLock lock(m_mutex);
    return SendToReadyStream(streamName, opCode, data);
}

TlmStatus TlmConnectionServer::SendToReadyStream(const sarvik::PlatformString& streamName, TlmOpCode opCode,
                                                 std::string_view data) {
    const auto connection = FindReadyConnection(streamName);
    if (!connection) {
        return connection.error();
    }
    // Success carries the request's invoke id, which is dropped here because nobody waits for a
    // response.
    const auto sent =
        (*connection)->protocol->SendMessageRequest(opCode, Bytes(data), static_cast<uint32_t>(data.size()));
    if (!sent) {
        s_logger->Error(SourceLocation::Current(), "Failed to send message to stream: '{}'.", streamName);
        return sent.error();
    }
    s_logger->Debug(SourceLocation::Current(), "Send message to stream: {}.", data);
    return TlmStatus::Success;
}

TlmStatus TlmConnectionServer::SendIpcMessageToAll(TlmOpCode opCode, std::string_view data) {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != State::Started) {
        return TlmStatus::InvalidState;
    }
    // One failure does not end the round, and the last error is the one returned. With three ready
    // streams of which the second fails, the first and third still get the message and the caller
    // gets the second's error. With no ready stream the result is Success.
    TlmStatus result = TlmStatus::Success;
    for (const auto& [name, connection] : m_connections) {
        if (!m_readyStreams.contains(name)) {
            continue;
        }
        const auto sent =
            connection->protocol->SendMessageRequest(opCode, Bytes(data), static_cast<uint32_t>(data.size()));
        if (!sent) {
            s_logger->Error(SourceLocation::Current(), "Failed to send message to stream: '{}'.", name);
            result = sent.error();
        }
    }
    s_logger->Debug(SourceLocation::Current(), "Send message to all streams: {}.", data);
    return result;
}

sarvik::expected<std::shared_ptr<TlmMsg>, TlmStatus> TlmConnectionServer::SendIpcRequestToOne(
    const sarvik::PlatformString& streamName, TlmOpCode opCode, std::string_view data) {
    std::shared_ptr<TlmProtocol> protocol;
    uint32_t invokeId = 0;
    {
        platform::thread::MutexLock lock(m_mutex);
        const auto connection = FindReadyConnection(streamName);
        if (!connection) {
            return sarvik::unexpected(connection.error());
        }
        // The copied pointer keeps the protocol alive through the wait below, even if the stream
        // closes and its connection is erased.
        protocol = (*connection)->protocol;
        const auto sent = protocol->SendMessageRequest(opCode, Bytes(data), static_cast<uint32_t>(data.size()));
        if (!sent) {
            s_logger->Error(SourceLocation::Current(), "Failed to send request to stream: '{}'.", streamName);
            return sarvik::unexpected(sent.error());
        }
        invokeId = *sent;
    }
    // Waits without the mutex. Message and close handlers need it, so holding it here would stall
    // all streams for up to the full timeout.
    return protocol->WaitResponse(invokeId, kRequestTimeout);
}

TlmStatus TlmConnectionServer::SendIpcMessageToSoleReady(TlmOpCode opCode, std::string_view data,
                                                         std::size_t& readyCount) {
    platform::thread::MutexLock lock(m_mutex);
    // Written before any check, so the caller has the count on every path, InvalidState included.
    readyCount = m_readyStreams.size();
    if (m_state != State::Started) {
        return TlmStatus::InvalidState;
    }
    if (readyCount != 1) {
        return TlmStatus::InvalidConn;
    }
    // Uses the variant that expects the mutex to be held; SendIpcMessageToOne would lock it a
    // second time on this thread.
    return SendToReadyStream(*m_readyStreams.begin(), opCode, data);
}

std::size_t TlmConnectionServer::GetConnectionCount() {
    platform::thread::MutexLock lock(m_mutex);
    // Accepted streams that have not reported ready are left out, so this can be 0 while
    // connections are open.
    return m_readyStreams.size();
}

}  // namespace telemetry
