/*
 * Relays between the telemetry service and the device agent: commands arriving as TLM messages
 * become reads or configuration requests on the agent transport, and what the transport reports
 * while the host is running goes back as a JSON reply. Start builds both directions and opens the
 * service connection last; Stop shuts them down but keeps the objects, which the destructor
 * releases. Both directions check the running flag first, and that flag is the state shared
 * between threads under the mutex. A command gets no direct answer: its result arrives later
 * through the transport's subscription.
 */
#include "src/lib/macos/vantleConnectorCompatHelperHost/VantleConnectorCompatHelperHost.h"

#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"
#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/ComponentLogger.h"
#include "sarvik/log/Logger.h"
#include "src/lib/tlmProtocol/TlmProtocol.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"
#include "src/lib/vantleConnector/VantleConnectorConfig.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;
using Names = VantleConnectorCompatHelperProtocolConstants;

const std::shared_ptr<sarvik::log::Logger>& s_logger =
    sarvik::log::CreateComponentLogger("telemetry::VantleConnectorCompatHelperHost");

// A member's text; empty when it is absent or not a string.
std::string StringMember(const nlohmann::json& document, const char* name) {
    // Valid JSON need not be an object: [1] parses, yields empty text here, and is then turned
    // away by the caller as an unexpected type.
    if (!document.is_object())
        return {};
    const auto member = document.find(name);
    // The type is checked before get, which throws for a value that is not a string; {"type":5}
    // therefore gives empty text.
    return member != document.end() && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

// The client is declared before the logger group member, so it still sees the parameter before it
// is moved from. The body has to use the members, because both parameters are moved from by then.
VantleConnectorCompatHelperHost::VantleConnectorCompatHelperHost(std::shared_ptr<sarvik::config::Storage> settings,
                                                                 std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                                 bool testMode)
    : m_client(std::make_shared<TlmConnectionClient>(loggerGroup)),
      m_testMode(testMode),
      m_endpoint(g_vantleConnectorCompatGUID),
      m_settings(std::move(settings)),
      m_loggerGroup(std::move(loggerGroup)) {
    if (m_loggerGroup)
        m_loggerGroup->AddLogger(s_logger);
    // Settings are optional. Without them m_options stays null and RetryInterval falls back to the
    // built-in default.
    if (m_settings) {
        m_options = sarvik::config::CreateOptionStorage(m_settings, "VantleConnectorCompatHelperHostOptions", {});
        m_options->Define(vantleConnectorConfig::ConnectionRetryIntervalInMilliseconds);
    }
}

VantleConnectorCompatHelperHost::~VantleConnectorCompatHelperHost() {
    // Transport outcomes reach the client, and the client's messages reach the transport: the
    // subscription goes first, then the client, then the transport.
    m_dataConnection.Reset();
    m_client.reset();
    // The pacing reaches the transport through a weak pointer, so it does not keep the transport
    // alive and can go before it.
    m_readPacing.reset();
    m_transport.reset();
}

// Holds the mutex to the end, so a message that arrives while the client is still connecting waits
// in IsRunning until the flag is set, instead of being dropped. When a step fails the flag stays
// false, and Stop then answers InvalidState.
TlmStatus VantleConnectorCompatHelperHost::Start(const std::shared_ptr<platform::dispatch::DataSource>& stopSource) {
    platform::thread::MutexLock lock(m_mutex);
    s_logger->Debug(SourceLocation::Current(), "Vantle connector compatibility helper host starting");
    if (m_running) {
        s_logger->Debug(SourceLocation::Current(), "Helper host requested to start but already running");
        return TlmStatus::InvalidState;
    }
    m_stopSource = stopSource;

    // A strong pointer in the callbacks would form a cycle from host to client to callback to
    // host, and the destructor would never run. If no shared_ptr owns the host, this pointer is
    // empty and the callbacks do nothing.
    const std::weak_ptr<VantleConnectorCompatHelperHost> weak = weak_from_this();
    TlmStatus status = m_client->Init(
        m_endpoint, g_vantleConnectorCompatClientName,
        [weak](std::shared_ptr<TlmMsg> message) {
            if (auto self = weak.lock())
                self->HandleMessageFromService(message);
        },
        [weak](std::shared_ptr<sarvik::ipc::ZqIpclibStream> stream) {
            if (auto self = weak.lock())
                self->HandleConnectionClosed(stream);
        },
        m_testMode);
    if (!TlmSuccess(status)) {
        s_logger->Debug(SourceLocation::Current(), "Failed to initialize connection client, status '{}'", status);
        return status;
    }

    // Made here and not in the constructor, where a virtual call would not reach a derived class's
    // override.
    m_transport = CreateDomainSocketComm();
    // The read callback may run later on the executor, so it holds the transport weakly and does
    // nothing once the host has dropped it.
    m_readPacing = std::make_unique<AgentReadPacing>(
        TlmTask::GetExecutor(), [transport = std::weak_ptr<VantleConnectorCommunication>(m_transport)] {
            if (const auto agent = transport.lock())
                agent->ReadFromVantle();
        });
    m_dataConnection = m_transport->SubscribeOnDataAvailable([weak](TlmStatus outcome, std::vector<uint8_t>&& bytes) {
        if (auto self = weak.lock())
            self->HandleDomainSocketDataAvailable(outcome, std::move(bytes));
    });

    // Comes after the transport, the pacing and the subscription, because the service may send a
    // command as soon as it is connected, and handling one uses all three.
    status = m_client->StartConnection();
    if (!TlmSuccess(status)) {
        s_logger->Debug(SourceLocation::Current(), "Start connection failed, status '{}'", status);
        return status;
    }
    s_logger->Debug(SourceLocation::Current(), "Successfully started helper host");
    m_running = true;
    return TlmStatus::Success;
}

std::string VantleConnectorCompatHelperHost::GetStartFailure() const {
    return m_client ? m_client->GetStartFailure() : std::string();
}

// Checks the flag under the mutex, shuts down without it, then takes it again to clear the flag.
// Callbacks that arrive during the shutdown therefore still find the host running.
TlmStatus VantleConnectorCompatHelperHost::Stop() {
    s_logger->Debug(SourceLocation::Current(), "Stopping compatibility helper host");
    platform::thread::MutexLock lock(m_mutex);
    if (!m_running) {
        s_logger->Debug(SourceLocation::Current(), "Helper host requested to stop but is not running");
        return TlmStatus::InvalidState;
    }
    // Callbacks take this mutex in IsRunning. If a call below waited for a running callback while
    // the mutex was held, neither could go on.
    lock.unlock();
    // The source of reads stops before the transport that would carry them out.
    if (m_readPacing)
        m_readPacing->Stop();
    if (m_transport)
        m_transport->Stop();
    // Stopping goes on whatever the connection answers; a failed close is logged where it failed.
    (void)m_client->CloseConnection();
    lock.lock();
    m_running = false;
    s_logger->Debug(SourceLocation::Current(), "Stopped compatibility helper host");
    return TlmStatus::Success;
}

void VantleConnectorCompatHelperHost::HandleMessageFromService(const std::shared_ptr<TlmMsg>& message) {
    // Also guards the pointers: the pacing and the transport are null until Start makes them, and
    // Start sets the flag only afterwards.
    if (!IsRunning()) {
        s_logger->Debug(SourceLocation::Current(), "HandleMessageFromServer called but helper host is not running");
        return;
    }
    // Another opcode, such as TlmOnMonitorConfig, is dropped even when its payload is a
    // well-formed command.
    if (message->opCode != TlmOpCode::TlmToMonitorMessage) {
        s_logger->Debug(SourceLocation::Current(), "HandleMessageFromServer called with unexpected opcode '{}'",
                        message->opCode);
        return;
    }
    // The payload is passed with its length and need not end in a zero byte. The view borrows from
    // the message, which the caller keeps alive during this synchronous call.
    HandleServiceCommand(std::string_view(reinterpret_cast<const char*>(message->payload), message->payloadLength));
}

// Checks the JSON, then the type, then the command, and the first mismatch ends it with a log
// record and no reply to the service. {"command":"readFromVantle","type":"command"} passes all
// three and asks the pacing for a read.
void VantleConnectorCompatHelperHost::HandleServiceCommand(std::string_view text) const {
    const nlohmann::json document = sarvik::ParseJsonDocument(text);
    // Parse failures come back as a discarded value, not as an exception. Nesting beyond the
    // parser's bound, such as 512 arrays inside each other, ends here too.
    if (document.is_discarded()) {
        s_logger->Debug(SourceLocation::Current(), "HandleServiceCommand called with invalid message json: '{}'", text);
        return;
    }
    const std::string type = StringMember(document, Names::kType);
    if (type != Names::kCommandType) {
        s_logger->Debug(SourceLocation::Current(), "HandleServiceCommand message contains empty/unexpected type: '{}'",
                        type);
        return;
    }
    const std::string command = StringMember(document, Names::kCommand);
    if (command == Names::kReadFromVantle) {
        // Goes through the pacing, so a command that comes during a pause is served by the read at
        // its end and does not cut the pause short.
        m_readPacing->Read();
    } else if (command == Names::kRequestVantleConfig) {
        m_transport->RequestVantleConfig();
    } else {
        s_logger->Debug(SourceLocation::Current(), "HandleServiceCommand message contains empty/unknown command: '{}'",
                        command);
    }
}

// Leaves the running flag set: the owner still has to call Stop once the stop source has fired,
// and that call succeeds.
void VantleConnectorCompatHelperHost::HandleConnectionClosed(const std::shared_ptr<sarvik::ipc::ZqIpclibStream>&) {
    s_logger->Debug(SourceLocation::Current(), "Stream closing...");
    if (!m_stopSource.expired())
        NotifyZuvandDispatchSourceStreamClose();
    s_logger->Debug(SourceLocation::Current(), "Returning back to connection client");
}

void VantleConnectorCompatHelperHost::HandleDomainSocketDataAvailable(TlmStatus status, std::vector<uint8_t>&& bytes) {
    if (!IsRunning()) {
        s_logger->Debug(SourceLocation::Current(),
                        "HandleDomainSocketDataAvailable called but helper host is not running");
        return;
    }
    s_logger->Debug(SourceLocation::Current(), "HandleDomainSocketDataAvailable status: '{}'", status);
    // The agent went away: wait for its next data on a new connection, paced.
    if (status == TlmStatus::Disconnected)
        m_readPacing->ReadAfterDisconnected(RetryInterval());
    // Failures are answered as well: a Disconnected is reported to the service although a new read
    // has just been requested.
    std::string reply = BuildVantleReply(status, bytes);
    // Escaped control bytes can make the reply to a frame within the agent's bound several times
    // larger than a TLM message may be; a failure reply keeps the link.
    if (reply.size() > TlmProtocol::s_maxPayloadLength) {
        s_logger->Debug(SourceLocation::Current(),
                        "HandleDomainSocketDataAvailable reply of {} bytes exceeds the limit {}, replying status '{}'",
                        reply.size(), TlmProtocol::s_maxPayloadLength, TlmStatus::InvalidLength);
        // The data is dropped, not cut. For example, 12 MiB of 0x01 bytes take six characters each
        // once escaped, 72 MiB in all, so the service gets InvalidLength with no data.
        reply = BuildVantleReply(TlmStatus::InvalidLength, {});
    }
    // A reply that cannot be sent is logged by the client; the service's wait for it runs out on its own.
    (void)m_client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, reply);
}

std::shared_ptr<VantleConnectorCommunication> VantleConnectorCompatHelperHost::CreateDomainSocketComm() {
    return VantleConnectorCommunication::CreateInstance(true, m_settings, m_loggerGroup);
}

void VantleConnectorCompatHelperHost::NotifyZuvandDispatchSourceStreamClose() {
    s_logger->Debug(SourceLocation::Current(), "Notifying dispatch source");
    // The source may have gone since the caller's check, so it is locked again and held for the
    // length of the merge.
    if (auto source = m_stopSource.lock())
        source->merge(1);
}

// Called for each Disconnected. A negative setting counts as no wait: -5 gives 0 ms, while 20
// gives 20 ms.
std::chrono::milliseconds VantleConnectorCompatHelperHost::RetryInterval() const {
    const int interval = m_options ? m_options->ReadValue(vantleConnectorConfig::ConnectionRetryIntervalInMilliseconds)
                                   : vantleConnectorConfig::ConnectionRetryIntervalInMilliseconds.defaultValue;
    return std::chrono::milliseconds(interval > 0 ? interval : 0);
}

// The answer is a snapshot, and Stop may begin right after it. A callback that has passed the
// check can still use the transport and pacing pointers, since Stop does not reset them.
bool VantleConnectorCompatHelperHost::IsRunning() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_running;
}

}  // namespace telemetry
