/*
 * Runs the service's end of the helper relay. Start opens the server and submits a wait task; a
 * helper's announcement sets m_helperReady and wakes that task, which then sends the first read
 * command. Replies come in through the server's message callback, are parsed and checked, and
 * leave through the data signal, while a closed stream starts the wait over. The running, ready,
 * waiting and stopping flags share one mutex, which is released before anything that takes it
 * again.
 */
#include "src/lib/vantleConnector/compatComm/VantleConnectorCompatCommMacos.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;
using Protocol = VantleConnectorCompatHelperProtocolConstants;

const std::shared_ptr<sarvik::log::Logger>& Log() {
    return VantleConnectorLogger();
}

// A member's string value; empty when it is absent or not a string, or when the document is no
// object.
std::string StringMember(const nlohmann::json& document, const char* name) {
    const auto found = document.find(name);
    // Looking up a member in an array or a plain value gives end() as well, so this one test
    // covers documents that are no object.
    if (found == document.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

// The reply's "status", a number taken as a TlmStatus: an integer as it is written, or a number
// written with a fraction or an exponent whose value is whole (3.0, 8e0). A value with a
// fraction (1.5) names no status, nor does one beyond a 64-bit integer (1e300), which no cast
// could take.
std::optional<TlmStatus> StatusMember(const nlohmann::json& document) {
    const auto found = document.find(VantleConnectorCompatHelperProtocolConstants::kStatus);
    if (found == document.end() || !found->is_number())
        return std::nullopt;
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // signed 64-bit maximum would not survive being read as int64_t.
    if (found->is_number_unsigned())
        return static_cast<TlmStatus>(found->get<std::uint64_t>());
    if (found->is_number_integer())
        return static_cast<TlmStatus>(found->get<std::int64_t>());
    const double value = found->get<double>();
    constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
    // The lower bound is included and the upper one is not, because -2^63 fits a signed 64-bit
    // integer and 2^63 does not. The range has to be tested before the cast, which is undefined
    // for a value outside it.
    if (std::trunc(value) != value || !(value >= -kInt64Bound && value < kInt64Bound))
        return std::nullopt;
    return static_cast<TlmStatus>(static_cast<std::int64_t>(value));
}

}  // namespace

// Nothing listens until Start is called. Both settings and loggerGroup may be null: the options
// then stay unset and the logger is not added to a group.
VantleConnectorCompatCommMacos::VantleConnectorCompatCommMacos(std::shared_ptr<sarvik::config::Storage> settings,
                                                               std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                               std::chrono::milliseconds helperWait)
    : m_endpoint(g_vantleConnectorCompatGUID),
      m_server(std::make_shared<TlmConnectionServer>(loggerGroup, AcceptedTlmClients::HelperHostOnly)),
      m_helperWait(helperWait) {
    if (settings)
        m_options = sarvik::config::CreateOptionStorage(std::move(settings), "VantleConnectorCompatCommOptions", {});
    // The task never outlives the channel: the destructor closes it first.
    m_waitTask = sarvik::task::CreateWorkTask<void()>(TlmTask::GetExecutor(), [this] { WaitForZuvandStartup(); });
    if (loggerGroup) {
        loggerGroup->AddLogger(Log());
        Log()->Info(SourceLocation::Current(), "Vantle connector compatibility communication created");
    }
}

VantleConnectorCompatCommMacos::~VantleConnectorCompatCommMacos() {
    {
        // The flag is set under the mutex so that the wait task cannot miss it between testing its
        // condition and going to sleep. The task is then reset before the members it uses are
        // destroyed.
        platform::thread::MutexLock lock(m_mutex);
        m_stopping = true;
    }
    m_helperReadyChanged.notify_all();
    m_waitTask.Reset();
}

// The mutex is held throughout, so two callers cannot both start the server. m_running is set only
// after Init and Start have both succeeded, which leaves the channel stopped after a failure.
TlmStatus VantleConnectorCompatCommMacos::Start() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_running) {
        Log()->Debug(SourceLocation::Current(),
                     "Vantle compatibility communication is already running when request to start");
        return TlmStatus::InvalidState;
    }
    // The channel owns the server that receives these callbacks, so a strong pointer in them could
    // keep the channel alive through its own member. A callback that comes after the channel has
    // gone does nothing.
    std::weak_ptr<VantleConnectorCommunication> weak = weak_from_this();
    auto onMessage = [weak](std::shared_ptr<TlmMsg> message) {
        if (auto self = weak.lock())
            static_cast<VantleConnectorCompatCommMacos&>(*self).HandleMessageFromCompatHelperHost(message);
    };
    auto onClosed = [weak](const sarvik::PlatformString& name) {
        if (auto self = weak.lock())
            static_cast<VantleConnectorCompatCommMacos&>(*self).HandleStreamClose(name);
    };
    TlmStatus status = m_server->Init(m_endpoint, std::move(onMessage), std::move(onClosed), false);
    if (!TlmSuccess(status)) {
        Log()->Debug(SourceLocation::Current(), "Failed to initialize vantle compat communication server, status '{}'",
                     status);
        return status;
    }
    status = m_server->Start();
    if (!TlmSuccess(status)) {
        Log()->Debug(SourceLocation::Current(), "Failed to start vantle compat communication server, status '{}'",
                     status);
        return status;
    }
    m_running = true;
    // An announcement that arrives while the server is starting has to wait for the mutex, so it
    // sets the flag after this line and is not lost.
    m_helperReady = false;
    StartZuvandVantleCompatHelper();
    return TlmStatus::Success;
}

void VantleConnectorCompatCommMacos::Stop() {
    {
        platform::thread::MutexLock lock(m_mutex);
        if (!m_running)
            Log()->Debug(SourceLocation::Current(),
                         "Vantle compatibility communication is not running when requested to stop");
        m_stopping = true;
    }
    // A wait in progress ends at once instead of running out its time.
    m_helperReadyChanged.notify_all();
    // The mutex must be free for this call and for stopping the server: the wait task needs it to
    // finish, and the server's callbacks take it too.
    m_waitTask.Sync();
    // A server that was never started has nothing to stop; stopping goes on either way.
    (void)m_server->Stop();
    // m_stopping stays set until the server has stopped, so streams closed by the stop do not
    // start a new wait. Clearing it here lets the channel be started again.
    platform::thread::MutexLock lock(m_mutex);
    m_running = false;
    m_stopping = false;
    m_helperReady = false;
}

void VantleConnectorCompatCommMacos::ReadFromVantle() {
    SendCommandToVantleCompatHelperHost(Protocol::kReadFromVantle);
}

void VantleConnectorCompatCommMacos::RequestVantleConfig() {
    SendCommandToVantleCompatHelperHost(Protocol::kRequestVantleConfig);
}

sarvik::SignalConnection VantleConnectorCompatCommMacos::SubscribeOnDataAvailable(DataCallback callback) {
    return m_dataSignal.Connect(std::move(callback));
}

bool VantleConnectorCompatCommMacos::StartZuvandVantleCompatHelper() {
    // The deadline moves even when a wait is already running, and that wait reads it again when it
    // wakes. With the default of 30 seconds, a close 10 seconds into a wait moves its end to 40
    // seconds after it began.
    m_waitDeadline = std::chrono::steady_clock::now() + m_helperWait;
    if (!m_waiting) {
        m_waiting = true;
        m_waitTask.Submit();
    }
    return true;
}

void VantleConnectorCompatCommMacos::WaitForZuvandStartup() {
    platform::thread::MutexLock lock(m_mutex);
    // The deadline may move on while waiting: a helper stream that closes gives the wait its
    // full time again.
    while (!m_helperReady && !m_stopping && std::chrono::steady_clock::now() < m_waitDeadline)
        m_helperReadyChanged.wait_until(lock.native(), m_waitDeadline);
    // Cleared under the same hold of the mutex as the last test of the loop, so a stream that
    // closes later submits a new wait instead of extending one that is about to end.
    m_waiting = false;
    if (m_stopping)
        return;
    if (!m_helperReady) {
        Log()->Debug(SourceLocation::Current(), "Timed out waiting for zuvand startup");
        return;
    }
    Log()->Debug(SourceLocation::Current(), "Done waiting for zuvand startup, requesting vantle read");
    // ReadFromVantle takes the same mutex to send its command, so calling it with the lock still
    // held would deadlock.
    lock.unlock();
    ReadFromVantle();
}

void VantleConnectorCompatCommMacos::HandleMessageFromCompatHelperHost(const std::shared_ptr<TlmMsg>& message) {
    if (!message)
        return;
    Log()->Debug(SourceLocation::Current(), "Vantle connector compatibility communication received message opcode '{}'",
                 message->opCode);
    switch (message->opCode) {
        case TlmOpCode::TlmOnMonitorReady: {
            platform::thread::MutexLock lock(m_mutex);
            // A repeated announcement changes nothing. Waking one waiter is enough because
            // m_waiting allows one wait at a time. When no wait is running, the flag is only
            // recorded, and no read is requested from here.
            if (!m_helperReady) {
                m_helperReady = true;
                m_helperReadyChanged.notify_one();
            }
            return;
        }
        case TlmOpCode::TlmToServiceMessage:
            if (message->payload == nullptr || message->payloadLength == 0) {
                Log()->Debug(SourceLocation::Current(),
                             "Vantle connector compatibility communication received empty message payload from "
                             "service message");
                return;
            }
            HandleReply(std::string_view(reinterpret_cast<const char*>(message->payload), message->payloadLength));
            return;
        default:
            Log()->Debug(SourceLocation::Current(),
                         "Vantle connector compatibility communication received unexpected opcode '{}'",
                         message->opCode);
            return;
    }
}

// Type and status are checked in turn, and the first one that does not fit drops the reply with a
// log line and no outcome. The mutex is not taken here, so a subscriber may send a command from
// its callback.
void VantleConnectorCompatCommMacos::HandleReply(std::string_view payload) {
    const auto document = sarvik::ParseJsonDocument(payload);
    if (document.is_discarded()) {
        // The text carries the agent's configuration, its HMAC key included: only its size is logged.
        Log()->Debug(SourceLocation::Current(),
                     "Vantle connector compatibility communication could not parse message from compat host ({} "
                     "bytes)",
                     payload.size());
        return;
    }
    const std::string type = StringMember(document, Protocol::kType);
    if (type.empty()) {
        Log()->Debug(SourceLocation::Current(),
                     "Vantle connector compatibility communication missing 'type' from received data");
        return;
    }
    if (type != Protocol::kVantleReply) {
        Log()->Debug(SourceLocation::Current(),
                     "Vantle connector compatibility communication received unexpected type '{}'", type);
        return;
    }
    const auto status = StatusMember(document);
    if (!status) {
        Log()->Debug(SourceLocation::Current(),
                     "Vantle connector compatibility communication received data does not contain expected value "
                     "'status'");
        return;
    }
    // Data that is absent or not a string does not drop the reply: status 4 with the number 7 as
    // data is emitted as status 4 with no bytes.
    const std::string data = StringMember(document, Protocol::kData);
    m_dataSignal.Emit(*status, std::vector<uint8_t>(data.begin(), data.end()));
}

void VantleConnectorCompatCommMacos::HandleStreamClose(const sarvik::PlatformString& streamName) {
    Log()->Debug(SourceLocation::Current(), "Vantle connector compatibility communication closed stream '{}'",
                 streamName);
    platform::thread::MutexLock lock(m_mutex);
    if (!m_running || m_stopping)
        return;
    // Another helper may have announced itself before this close was reported: the server's
    // count says whether one is still ready.
    m_helperReady = m_server->GetConnectionCount() > 0;
    // The wait starts even when another helper is still ready; it then ends at once, and that
    // helper is asked to read.
    StartZuvandVantleCompatHelper();
}

// A command that cannot go out is logged or dropped here and not kept for later, so the caller has
// to ask again once a helper is ready.
void VantleConnectorCompatCommMacos::SendCommandToVantleCompatHelperHost(std::string_view command) {
    platform::thread::MutexLock lock(m_mutex);
    if (!m_running) {
        Log()->Debug(SourceLocation::Current(),
                     "Vantle compatibility communication was not running when a command request was made");
        return;
    }
    const std::string document =
        nlohmann::json{{Protocol::kCommand, command}, {Protocol::kType, Protocol::kCommandType}}.dump();
    std::size_t readyCount = 0;
    const TlmStatus sent = m_server->SendIpcMessageToSoleReady(TlmOpCode::TlmToMonitorMessage, document, readyCount);
    if (sent == TlmStatus::InvalidConn || sent == TlmStatus::InvalidState) {
        Log()->Debug(SourceLocation::Current(),
                     "Vantle compatibility communication unexpected state, connection count is {}", readyCount);
    }
}

}  // namespace telemetry
