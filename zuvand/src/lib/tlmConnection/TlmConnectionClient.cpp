/*
 * Brings up one IPC stream to the service in fixed steps: connect, register the stream for
 * interruption, complete the connection, verify the peer process, exchange the handshake. A
 * failure after connecting drops the stream and the protocol object and leaves the state at
 * Initialized, so the owner can start again. Incoming data goes from the library to TlmProtocol,
 * which calls back into the client through weak references. Sends fetch the protocol under its own
 * small lock, so they do not wait for a start that holds the main mutex. A process-wide registry
 * lets another thread end the starts in progress.
 */
#include "src/lib/tlmConnection/TlmConnectionClient.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarvik/base/Handles.h"
#include "sarvik/base/JsonDocument.h"
#include "sarvik/base/SourceLocation.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/log/ComponentLogger.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/tlmProtocol/TlmProtocol.h"
#include "src/lib/utils/GuidUtils.h"
#include "src/lib/utils/WeakCall.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;

const std::shared_ptr<sarvik::log::Logger>& s_logger =
    sarvik::log::CreateComponentLogger("telemetry::TlmConnectionClient");

constexpr uint32_t kIpclibInitFlags = 2;
constexpr uint32_t kConnectFlags = 0x21;  // a Unix-domain socket, over the endpoint's shared link
const char* const kDefaultClientName = "client";

// What checking the server holds open at most at once: the hold on its process, a record of it
// in /proc, its program file and that file's signature.
constexpr int kDescriptorsToVerify = 4;

// Whether the process can open that many descriptors now.
bool HasFreeDescriptors(int count) {
    // The probes stay open together until the function returns; closing each one at once would let
    // a single free descriptor pass for four.
    std::vector<sarvik::unique_fd> held;
    for (int i = 0; i < count; ++i) {
        sarvik::unique_fd descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // Just the process limit (EMFILE) and the system limit (ENFILE) count as a shortage.
        // Another error, such as a missing /dev/null, gives true, so it is not mistaken for a lack
        // of descriptors.
        if (!descriptor)
            return errno != EMFILE && errno != ENFILE;
        held.push_back(std::move(descriptor));
    }
    return true;
}

uint32_t Number(ZqIpcStatusCode status) {
    return static_cast<uint32_t>(status);
}

const uint8_t* Bytes(std::string_view data) {
    // The pointer borrows the view's memory, which need not end in a null byte, so callers pass
    // the size beside it.
    return reinterpret_cast<const uint8_t*>(data.data());
}

}  // namespace

// A start in progress, registered for InterruptStarts for as long as it runs; it finds starts
// already interrupted when the process is stopping.
class TlmConnectionClient::StartInProgress {
public:
    // Reading the flag and joining the list happen under one lock. An interruption therefore
    // either finds this client in the list or is seen here as m_interrupted; it cannot fall
    // between the two.
    explicit StartInProgress(TlmConnectionClient& client) : m_client(client) {
        Registry& starts = Starts();
        platform::thread::MutexLock lock(starts.mutex);
        m_interrupted = starts.interrupted;
        if (!m_interrupted) {
            starts.clients.push_back(&m_client);
        }
    }

    ~StartInProgress() {
        {
            Registry& starts = Starts();
            platform::thread::MutexLock lock(starts.mutex);
            // Leaving the registry must come before the reset below. Once the client is off the
            // list no interruption can reach it, so the cleared flag stays cleared; in the reverse
            // order a late one could set it again and fail the client's next start. Erasing a
            // client that was not added does nothing.
            std::erase(starts.clients, &m_client);
        }
        platform::thread::MutexLock lock(m_client.m_startMutex);
        m_client.m_startingStream.reset();
        m_client.m_startInterrupted = false;
    }

    StartInProgress(const StartInProgress&) = delete;
    StartInProgress& operator=(const StartInProgress&) = delete;

    // Starts were interrupted before this one began.
    bool Interrupted() const { return m_interrupted; }

    // Interrupts every start in progress and those to come; the streams they made, to shut down.
    static std::vector<Stream> InterruptAll() {
        std::vector<Stream> streams;
        Registry& starts = Starts();
        platform::thread::MutexLock lock(starts.mutex);
        starts.interrupted = true;
        for (TlmConnectionClient* client : starts.clients) {
            // A client that has not connected yet gives an empty stream, but the call has marked
            // it, so KeepStartingStream will end that start.
            if (auto stream = client->InterruptStart()) {
                streams.push_back(std::move(stream));
            }
        }
        return streams;
    }

    static void AllowAll() {
        Registry& starts = Starts();
        platform::thread::MutexLock lock(starts.mutex);
        // Clears just the process-wide flag. A start that was already interrupted keeps its own
        // mark and still ends.
        starts.interrupted = false;
    }

private:
    // Taken before a client's m_startMutex, never the other way round.
    struct Registry {
        platform::thread::Mutex mutex;
        bool interrupted GUARDED_BY(mutex) = false;
        std::vector<TlmConnectionClient*> clients GUARDED_BY(mutex);
    };

    static Registry& Starts() {
        // A function-local static is built on first use, and C++ makes that safe when several
        // threads arrive together.
        static Registry starts;
        return starts;
    }

    TlmConnectionClient& m_client;
    // Fixed by the constructor; an interruption that comes later is seen through the client's
    // m_startInterrupted.
    bool m_interrupted = false;
};

TlmConnectionClient::TlmConnectionClient(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                         std::chrono::milliseconds handshakeTimeout)
    : m_loggerGroup(std::move(loggerGroup)), m_handshakeTimeout(handshakeTimeout) {
    if (m_loggerGroup) {
        m_loggerGroup->AddLogger(s_logger);
    }
    s_logger->Info(SourceLocation::Current(), "Construct TlmConnectionClient.");
}

TlmConnectionClient::~TlmConnectionClient() {
    // State and library object are copied under the mutex so that uninit runs without it. If the
    // library's init failed, the state is still Idle and uninit is skipped.
    State state;
    std::shared_ptr<sarvik::ipc::ZqIpclib> ipc;
    {
        platform::thread::MutexLock lock(m_mutex);
        state = m_state;
        ipc = m_ipc;
    }
    if (state != Idle && ipc) {
        // Tearing down: the library's stop goes on whatever it answers.
        (void)ipc->uninit();
    }
    if (m_loggerGroup) {
        m_loggerGroup->RemoveLogger(s_logger);
    }
}

TlmConnectionClient::State TlmConnectionClient::GetState() const {
    // StartConnection holds this mutex for its whole run, so a call made meanwhile waits for the
    // result, up to the handshake time-out.
    platform::thread::MutexLock lock(m_mutex);
    return m_state;
}

std::string TlmConnectionClient::GetServerId() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_serverId;
}

std::shared_ptr<TlmProtocol> TlmConnectionClient::GetProtocol() const {
    // The returned copy keeps the protocol alive for the caller's send even if DropStream resets
    // the member meanwhile.
    platform::thread::MutexLock lock(m_protocolMutex);
    return m_protocol;
}

TlmStatus TlmConnectionClient::Init(const _GUID& serverGuid, const sarvik::PlatformString& clientName,
                                    MessageCallback onMessage, ClosedCallback onClosed, bool testMode) {
    platform::thread::MutexLock lock(m_mutex);
    // A repeated Init succeeds without looking at its arguments; the endpoint, name and callbacks
    // of the first one stay in force.
    if (m_state == Initialized) {
        s_logger->Info(SourceLocation::Current(), "TlmConnectionClient has already initialized.");
        return TlmStatus::Success;
    }
    if (m_state != Idle) {
        s_logger->Error(SourceLocation::Current(), "Failed to init TlmConnectionClient, invalid state: {}.",
                        static_cast<uint32_t>(m_state));
        return TlmStatus::InvalidState;
    }
    // A failed init leaves the state Idle, so Init may be called again and replaces this object.
    m_ipc = sarvik::ipc::ZqIpclib::makeZqIpclib();
    const auto status = m_ipc->init(sarvik::Flags<sarvik::ipc::ZqIpclibFlag>(kIpclibInitFlags));
    if (status != ZqIpcStatusCode::Success) {
        s_logger->Error(SourceLocation::Current(), "Failed to init ZqIpclib with status: {}.", Number(status));
        return TlmStatus::Unexpected;
    }
    m_acl = std::make_shared<AclMgr>(m_loggerGroup, testMode);
    m_serverEndpoint = serverGuid;
    m_clientName = clientName;
    m_onMessage = std::move(onMessage);
    m_onClosed = std::move(onClosed);
    // Set after the library has started: from here StartConnection is allowed and the destructor
    // will call uninit.
    m_state = Initialized;
    m_testMode = testMode;
    return TlmStatus::Success;
}

TlmStatus TlmConnectionClient::StartConnection() {
    // Held until the start ends. The handshake can still finish, because the protocol receives the
    // answer without this mutex. A stream end reported meanwhile waits in HandleStreamClosed and,
    // if the start has dropped the stream, is then ignored as no longer current.
    platform::thread::MutexLock lock(m_mutex);
    if (m_state == Started) {
        s_logger->Info(SourceLocation::Current(), "TlmConnectionClient has already started.");
        return TlmStatus::Success;
    }
    if (m_state != Initialized) {
        s_logger->Error(SourceLocation::Current(), "Failed to start TlmConnectionClient, invalid state: {}.",
                        static_cast<uint32_t>(m_state));
        return TlmStatus::InvalidState;
    }

    // Cleared first, so the reason for an earlier failure is not reported for this attempt.
    m_startFailure.clear();
    // Unregisters on each return path. Being declared after the lock, it is destroyed before
    // m_mutex is released, so two starts of one client are not registered at once.
    const StartInProgress start(*this);
    if (start.Interrupted()) {
        s_logger->Error(SourceLocation::Current(), "Failed to start TlmConnectionClient, the process is stopping.");
        return TlmStatus::Disconnected;
    }

    // The client owns the protocol, so strong references in its callbacks would form a cycle that
    // keeps both alive for good.
    const std::weak_ptr<TlmConnectionClient> weakClient = weak_from_this();
    // Built without a stream because connect needs the protocol's receive function first;
    // SetStream supplies the stream afterwards.
    auto protocol =
        std::make_shared<TlmProtocol>(nullptr, WeakCall(weakClient, &TlmConnectionClient::HandleMessageReceived),
                                      WeakCall(weakClient, &TlmConnectionClient::HandleStreamClosed), m_loggerGroup);

    // A fresh GUID for each start, so the stream names of two attempts differ even with the same
    // client name.
    const auto clientId = sarvik::PlatformString::FromUtf8(guidutils::GuidToString(guidutils::NewGuid()),
                                                           sarvik::ConvertStringMode::Transliterate);
    if (!clientId) {
        s_logger->Error(SourceLocation::Current(), "Failed to convert client id to PlatformString.");
        return TlmStatus::Unexpected;
    }
    m_clientId = *clientId;
    const auto streamName = TlmProtocol::EncodeStreamName(
        TlmProtocol::s_internalType, m_clientName.empty() ? sarvik::PlatformString(kDefaultClientName) : m_clientName,
        m_clientId, -1);

    auto connected =
        m_ipc->connect(m_serverEndpoint, streamName, sarvik::Flags<sarvik::ipc::ZqIpclibStreamFlag>(kConnectFlags),
                       WeakCall(std::weak_ptr<TlmProtocol>(protocol), &TlmProtocol::ReceiveMessage), 0, nullptr);
    if (!connected) {
        s_logger->Error(SourceLocation::Current(), "Failed to connect to server with error: {}.",
                        Number(connected.error()));
        return TlmStatus::Unexpected;
    }
    protocol->SetStream(*connected);
    m_stream = *connected;
    {
        // The inner scope frees this lock at once, so a send waits for a pointer copy and not for
        // the rest of the start.
        platform::thread::MutexLock protocolLock(m_protocolMutex);
        m_protocol = protocol;
    }
    // An interruption that came before this point found no stream to shut down, so the start has
    // to notice it here. One that comes later gets the stream and shuts it down, which ends the
    // steps below.
    if (!KeepStartingStream(m_stream)) {
        DropStream();
        s_logger->Error(SourceLocation::Current(), "Failed to start TlmConnectionClient, the process is stopping.");
        return TlmStatus::Disconnected;
    }

    const auto completed = m_stream->completeConnect();
    if (completed != ZqIpcStatusCode::Success) {
        DropStream();
        s_logger->Error(SourceLocation::Current(), "Failed to complete connection with status: {}.", Number(completed));
        return TlmStatus::Unexpected;
    }
    // The peer is checked before the handshake, so a process that fails the check is not sent the
    // request.
    if (const ServerCheck check = VerifyServer(m_stream); check != ServerCheck::verified) {
        DropStream();
        if (check == ServerCheck::tooFewDescriptors) {
            // Filled in for this cause alone; a refused server leaves it empty, which is how the
            // owner tells the two apart through GetStartFailure.
            m_startFailure = "cannot verify the server: too few descriptors";
            s_logger->Error(SourceLocation::Current(), "Cannot verify server: too few descriptors.");
        } else {
            s_logger->Error(SourceLocation::Current(), "Failed to verify server.");
        }
        return TlmStatus::Unexpected;
    }
    const auto handshake = Handshake(protocol, m_stream);
    if (!TlmSuccess(handshake)) {
        DropStream();
        s_logger->Error(SourceLocation::Current(), "Failed to complete handshake with status: {}.", handshake);
        return handshake;
    }
    // Reached when all steps have passed. The failure returns above leave Initialized in place, so
    // StartConnection can simply be called again.
    m_state = Started;
    return TlmStatus::Success;
}

void TlmConnectionClient::InterruptStarts() {
    // Shut down outside the locks: the stream's end reaches the protocol, which wakes the
    // handshake's wait, and the client's own callbacks, which take its locks.
    for (const auto& stream : StartInProgress::InterruptAll()) {
        // The shared pointers keep the streams valid here even if their starts have dropped them
        // in the meantime.
        stream->shutdown();
    }
}

void TlmConnectionClient::AllowStarts() {
    StartInProgress::AllowAll();
}

bool TlmConnectionClient::KeepStartingStream(const Stream& stream) {
    platform::thread::MutexLock lock(m_startMutex);
    // Storing the stream and reading the flag under one lock leaves no gap: the interrupter either
    // gets the stream or has already set the flag returned here.
    m_startingStream = stream;
    return !m_startInterrupted;
}

TlmConnectionClient::Stream TlmConnectionClient::InterruptStart() {
    platform::thread::MutexLock lock(m_startMutex);
    m_startInterrupted = true;
    return m_startingStream;
}

void TlmConnectionClient::DropStream() {
    if (m_stream) {
        // The connection is ending: the stream's close answers nobody.
        (void)m_stream->close(std::chrono::milliseconds::max());
    }
    // Once this is empty, a late end of the old stream no longer matches in HandleStreamClosed and
    // does not reach the owner.
    m_stream.reset();
    platform::thread::MutexLock protocolLock(m_protocolMutex);
    m_protocol.reset();
}

TlmConnectionClient::ServerCheck TlmConnectionClient::VerifyServer(const Stream& stream) const {
    const uint32_t pid = stream->getPeerProcessId();
    const auto kernelUid = stream->getPeerUserId();
    AclMgr& acl = *m_acl;
    // The conditions stop at the first that fails: the user id reported by the stream must be 0
    // (root), then the process must run as admin, then its signature is checked. A peer with user
    // id 501 is turned down before its program file is examined.
    if (acl.CheckSameProcess(
            pid, [&] { return kernelUid == 0u && acl.IsRunningAsAdmin(pid) && acl.IsSignedTlmServer(pid); })) {
        return ServerCheck::verified;
    }
    // The checks answer no for a file they could not open: one that failed for want of
    // descriptors proved nothing about the server.
    return HasFreeDescriptors(kDescriptorsToVerify) ? ServerCheck::refused : ServerCheck::tooFewDescriptors;
}

std::string TlmConnectionClient::GetStartFailure() const {
    // Waits for a start in progress, so the text belongs to a finished attempt.
    platform::thread::MutexLock lock(m_mutex);
    return m_startFailure;
}

TlmStatus TlmConnectionClient::Handshake(const std::shared_ptr<TlmProtocol>& protocol, const Stream& stream) {
    const auto invokeId = protocol->SendMessageRequest(TlmOpCode::TlmHandShakeReq, nullptr, 0);
    if (!invokeId) {
        s_logger->Error(SourceLocation::Current(), "Failed to send request with error: {}.", invokeId.error());
        return invokeId.error();
    }
    // The invoke id ties the wait to this request. It ends with the answer, the time-out or the
    // end of the stream, which is how InterruptStarts cuts it short.
    const auto response = protocol->WaitResponse(*invokeId, m_handshakeTimeout);
    if (!response) {
        s_logger->Error(SourceLocation::Current(), "Failed to receive handshake response with error: {}.",
                        response.error());
        return response.error();
    }
    // The first star opens the result, the second the message pointer. The payload read below
    // stays valid because response holds the message until the function returns.
    const auto& message = **response;
    if (message.opCode != TlmOpCode::TlmHandShakeRsp) {
        s_logger->Error(SourceLocation::Current(), "Not handshake response with code: {}.",
                        static_cast<uint16_t>(message.opCode));
        return TlmStatus::Unexpected;
    }
    const auto* text = reinterpret_cast<const char*>(message.payload);
    // The payload is not taken to end in a null byte, so its length bounds the text. Malformed
    // text comes back as a discarded value, which is tested first.
    const auto json = sarvik::ParseJsonDocument(std::string_view(text, message.payloadLength));
    if (json.is_discarded()) {
        s_logger->Error(SourceLocation::Current(), "Unexpected handshake response.");
        return TlmStatus::Unexpected;
    }
    // This must come before the lookup below: on a const JSON value, operator[] with an absent key
    // is undefined behaviour.
    if (!json.is_object() || !json.contains("ServerId")) {
        s_logger->Error(SourceLocation::Current(), "Handshake response does not contain ServerID.");
        return TlmStatus::Unexpected;
    }
    const auto& serverId = json["ServerId"];
    // get<std::string>() throws for another type, so an answer such as {"ServerId": 7} is turned
    // into Unexpected here.
    if (!serverId.is_string()) {
        s_logger->Error(SourceLocation::Current(), "Handshake response ServerID is not a string.");
        return TlmStatus::Unexpected;
    }
    // Kept after the connection closes, until a later handshake replaces it.
    m_serverId = serverId.get<std::string>();

    // The result of this send is dropped: the handshake counts as complete even when the notice
    // cannot be sent.
    const auto name = stream->getName();
    (void)protocol->SendMessageRequest(TlmOpCode::TlmOnMonitorReady, Bytes(name), static_cast<uint32_t>(name.size()));
    return TlmStatus::Success;
}

TlmStatus TlmConnectionClient::CloseConnection() {
    platform::thread::MutexLock lock(m_mutex);
    // Closing twice is harmless, as when the owner closes the connection just before the stream's
    // end is handled.
    if (m_state == Initialized) {
        s_logger->Info(SourceLocation::Current(), "TlmConnectionClient has already stopped.");
        return TlmStatus::Success;
    }
    if (m_state != Started) {
        s_logger->Error(SourceLocation::Current(), "Failed to close TlmConnectionClient, invalid state: {}.",
                        static_cast<uint32_t>(m_state));
        return TlmStatus::InvalidState;
    }
    // Set and left again under one hold of m_mutex, so GetState on another thread does not see
    // Stopping.
    m_state = Stopping;
    if (m_stream) {
        // The connection is ending: the stream's close answers nobody.
        (void)m_stream->close(std::chrono::milliseconds::max());
        m_stream.reset();
    }
    // The library object, endpoint and callbacks are kept, so a new StartConnection needs no new
    // Init.
    m_state = Initialized;
    return TlmStatus::Success;
}

void TlmConnectionClient::HandleMessageReceived(const Stream& /*stream*/,
                                                std::shared_ptr<sarvik::ipc::ZqIpclibMsg> message, TlmOpCode opCode,
                                                const uint8_t* payload, uint32_t length, uint32_t invokeId) {
    // Three codes go on to the owner. Others are dropped here, for example TlmHandShakeRsp, which
    // Handshake gets through WaitResponse.
    switch (opCode) {
        case TlmOpCode::TlmToMonitorMessage:
        case TlmOpCode::TlmOnMonitorConfig:
        case TlmOpCode::TlmToMonitorReq:
            break;
        default:
            return;
    }
    // The payload bytes are not copied; the message object travels in the TlmMsg beside the raw
    // pointer.
    auto msg = std::make_shared<TlmMsg>(TlmMsg{std::move(message), payload, length, opCode, invokeId});
    if (m_onMessage) {
        m_onMessage(std::move(msg));
    }
}

void TlmConnectionClient::HandleStreamClosed(const Stream& stream) {
    bool current = false;
    {
        platform::thread::MutexLock lock(m_mutex);
        // Filters out an empty stream, one that a failed start has dropped, and one the owner
        // closed itself, since CloseConnection resets m_stream. The closed callback therefore
        // reports ends the owner did not ask for. The lock is released before CloseConnection,
        // which takes it again.
        current = stream && stream == m_stream;
    }
    if (!current) {
        return;
    }
    // A close in a state that forbids it has logged why; the stream is gone either way.
    (void)CloseConnection();
    if (m_onClosed) {
        // Runs after the state has been put back and with no lock held, so the owner can call into
        // the client from its callback.
        m_onClosed(stream);
    }
    s_logger->Info(SourceLocation::Current(), "Stream is closed.");
}

TlmStatus TlmConnectionClient::SendIpcMessage(TlmOpCode opCode, std::string_view data) {
    const auto protocol = GetProtocol();
    if (!protocol) {
        s_logger->Error(SourceLocation::Current(), "Failed to send message with error: {}.", TlmStatus::InvalidState);
        return TlmStatus::InvalidState;
    }
    // Success means that the protocol accepted the request; the invoke id is not kept, so no
    // response can be waited for.
    const auto sent = protocol->SendMessageRequest(opCode, Bytes(data), static_cast<uint32_t>(data.size()));
    if (!sent) {
        s_logger->Error(SourceLocation::Current(), "Failed to send message with error: {}.", sent.error());
        return sent.error();
    }
    return TlmStatus::Success;
}

TlmStatus TlmConnectionClient::SendIpcResponse(TlmOpCode opCode, std::string_view data, uint32_t invokeId) {
    const auto protocol = GetProtocol();
    if (!protocol) {
        return TlmStatus::InvalidState;
    }
    // The invoke id names the request being answered and comes from the TlmMsg given to the owner.
    return protocol->SendMessageResponse(opCode, Bytes(data), static_cast<uint32_t>(data.size()), invokeId);
}

}  // namespace telemetry
