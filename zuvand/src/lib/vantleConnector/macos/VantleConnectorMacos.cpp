/*
 * Fetches the agent's configuration, then a token for it. Start builds the transport and the token
 * client; bytes from the transport are parsed into m_parsedConfig and lead to a token request,
 * whose result is matched to its request by a mark. SubmitCompletion hands an outcome to
 * HandleVantleRequestCompletion, which copies a success into m_config, picks the next request
 * state and may ask the transport again. The data and token handlers check m_state under the
 * mutex, so Start has to set Started before the transport runs.
 */
#include "src/lib/vantleConnector/macos/VantleConnectorMacos.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "src/lib/vantleConnector/VantleConnectorConfig.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry {

std::shared_ptr<VantleConnector> VantleConnector::CreateInstance(std::shared_ptr<sarvik::config::Storage> settings,
                                                                 std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                                 const std::shared_ptr<LumoLocalConfig>& lumoConfig,
                                                                 std::shared_ptr<SystemInfo> systemInfo,
                                                                 std::shared_ptr<MetricManager> metricManager) {
    auto connector = std::make_shared<macos::VantleConnectorMacos>(std::move(settings), std::move(loggerGroup),
                                                                   std::move(systemInfo), std::move(metricManager));
    connector->SubscribeLumoMode(lumoConfig);
    return connector;
}

}  // namespace telemetry

namespace telemetry::macos {
namespace {

using sarvik::SourceLocation;
using Result = VantleConnectorMacosResultStatus;

const std::shared_ptr<sarvik::log::Logger>& Log() {
    return VantleConnectorLogger();
}

// The reply's "Token", when the reply is an object holding one as text.
std::optional<std::string> TokenOf(const nlohmann::json& document) {
    // A discarded parse is not an object either, so KeepTokenOf can pass a reply that is not JSON
    // straight in and get nullopt.
    if (!document.is_object())
        return std::nullopt;
    const auto token = document.find("Token");
    // {"Token": 5} and an object without the key both give nullopt; {"Token": ""} gives an empty
    // string, which counts as a token.
    if (token == document.end() || !token->is_string())
        return std::nullopt;
    return token->get<std::string>();
}

// Wall-clock time, used for the last update and for how long the agent has been away. Token age is
// measured on steady_clock instead, so setting the system clock does not change it.
VantleConnector::TimePoint Now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

// The base is initialised before the members, so it gets a copy of loggerGroup and the move into
// m_loggerGroup comes after. Moving it in the base call would leave m_loggerGroup empty, and the
// transport and token client are made with it.
VantleConnectorMacos::VantleConnectorMacos(std::shared_ptr<sarvik::config::Storage> settings,
                                           std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                           std::shared_ptr<SystemInfo> systemInfo,
                                           std::shared_ptr<MetricManager> metricManager,
                                           std::chrono::milliseconds tokenRetryDelayStep,
                                           std::chrono::milliseconds tokenFreshFor)
    : VantleConnector(std::move(settings), loggerGroup, std::move(systemInfo), std::move(metricManager)),
      m_loggerGroup(std::move(loggerGroup)),
      m_tokenRetryDelayStep(tokenRetryDelayStep),
      m_tokenFreshFor(tokenFreshFor) {
    if (m_loggerGroup)
        m_loggerGroup->AddLogger(Log());
    std::string path;
    if (m_options) {
        m_options->Define(vantleConnectorConfig::AllowKv7etlmDirectToVantle);
        m_allowDirect = m_options->ReadValue(vantleConnectorConfig::AllowKv7etlmDirectToVantle);
        Log()->Debug(SourceLocation::Current(), "Will use direct comms from telemetry daemon to vantle agent: {}",
                     m_allowDirect);
        path = m_options->ReadValue(vantleConnectorConfig::VantleConfigPath);
        if (!path.empty())
            Log()->Debug(SourceLocation::Current(), "Mac vantle config file path: {}", path);
    }
    // Without options, or with an empty configured path, the default path is used, so m_configPath
    // is never empty.
    m_configPath = path.empty() ? std::filesystem::path(kDefaultConfigPath) : std::filesystem::path(path);
}

VantleConnectorMacos::~VantleConnectorMacos() {
    // Callbacks hold the connector weakly, so none can begin on it once destruction has started.
    // After an earlier Stop the members are already released and ReleaseTalkers finds only null
    // pointers.
    m_completionTask.Reset();
    ReleaseTalkers();
}

void VantleConnectorMacos::ReleaseTalkers() {
    std::shared_ptr<VantleConnectorUemClientMacos> client;
    std::shared_ptr<VantleConnectorCommunication> transport;
    sarvik::SignalConnection connection;
    {
        // The members are moved out under the mutex but destroyed and stopped outside it, because
        // the data and token callbacks lock the same mutex. The client goes first, then the data
        // subscription, and the transport is stopped last, when nothing listens to it any more.
        platform::thread::MutexLock lock(m_mutex);
        client = std::move(m_tokenClient);
        transport = std::move(m_transport);
        connection = std::move(m_dataConnection);
    }
    client.reset();
    connection = sarvik::SignalConnection();
    if (transport)
        transport->Stop();
}

TlmStatus VantleConnectorMacos::Start() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != State::Idle)
        return TlmStatus::InvalidState;
    // The result is ignored: Start goes on whether or not a configuration could be loaded. Only
    // the changed flag is kept, for the notification at the end.
    bool changed = false;
    (void)LoadAndHandleVantleConfig(changed);
    m_completionTask =
        sarvik::task::CreateWorkTask<void(Result)>(TlmTask::GetExecutor(), [weak = weak_from_this()](Result result) {
            if (const auto self = std::static_pointer_cast<VantleConnectorMacos>(weak.lock()))
                self->HandleVantleRequestCompletion(result);
        });
    m_transport = CreateVantleCommunication(lock);
    m_dataConnection = m_transport->SubscribeOnDataAvailable(
        [weak = weak_from_this()](TlmStatus status, std::vector<uint8_t>&& bytes) {
            if (const auto self = std::static_pointer_cast<VantleConnectorMacos>(weak.lock()))
                self->HandleVantleDataAvailable(status, std::move(bytes));
        });
    m_tokenClient = CreateUemClient(lock);
    m_state = State::Started;
    // Whatever the load left in the status, it starts as Enabled and stays so until a completion
    // decides otherwise.
    m_enabledStatus = EnabledStatusByVantle::Enabled;
    m_requestState = RequestState::Ready;
    // Forgetting both records makes the first configuration of this run ask for a token. The mark
    // is not set back, so a late result from an earlier run, say mark 4, cannot clear the record
    // of a request made now with mark 5.
    m_tokenInUse.reset();
    m_tokenRequested.reset();
    const auto transport = m_transport;
    const auto status = m_enabledStatus;
    // State and members are complete before the mutex is released, so data that arrives while the
    // transport is still starting is handled and not dropped.
    lock.unlock();
    (void)transport->Start();
    NotifySubscribers(status, changed);
    return TlmStatus::Success;
}

TlmStatus VantleConnectorMacos::Stop() {
    platform::thread::MutexLock lock(m_mutex);
    if (WaitToStopped(lock))
        return TlmStatus::Success;
    if (m_state != State::Started)
        return TlmStatus::InvalidState;
    Log()->Info(SourceLocation::Current(), "Stopping vantle Connector");
    // While Stopping, Start and RequestVantleCmd return InvalidState and the data handler drops
    // what arrives, so nothing new begins during the unlocked teardown below.
    m_state = State::Stopping;
    lock.unlock();
    // Reset waits for a running completion, and that completion locks the mutex; calling it with
    // the mutex held would deadlock.
    m_completionTask.Reset();
    ReleaseTalkers();
    lock.lock();
    m_requestState = RequestState::Idle;
    m_state = State::Idle;
    m_stateChanged.notify_all();
    Log()->Info(SourceLocation::Current(), "Stopped vantle connector");
    return TlmStatus::Success;
}

TlmStatus VantleConnectorMacos::RequestVantleCmd(VantleConnectorCmdType command) {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != State::Started)
        return TlmStatus::InvalidState;
    if (m_requestState == RequestState::WaitingForConfig || m_requestState == RequestState::WaitingForToken)
        return TlmStatus::AlreadyExists;
    m_currentCommand = command;
    const auto transport = m_transport;
    if (command == VantleConnectorCmdType::RequestConfig) {
        m_requestState = RequestState::WaitingForConfig;
        lock.unlock();
        transport->RequestVantleConfig();
        return TlmStatus::Success;
    }
    // Set before the mutex is released, so a second command during the send gets AlreadyExists.
    m_requestState = RequestState::WaitingForToken;
    const auto client = m_tokenClient;
    // The send runs unlocked and agent data may rewrite m_parsedConfig meanwhile, so the request
    // and its callback use this copy.
    const VantleConfigMacos config = m_parsedConfig;
    m_tokenRequested = config;
    // The record and its mark are in place before the send because the result may be handled
    // before the call returns. SendTokenRequest can set them afterwards, as it keeps the mutex
    // throughout.
    const std::uint64_t mark = ++m_tokenRequestMark;
    lock.unlock();
    const TlmStatus sent = client->CreateAndSendUemRequest(config, TokenResultCallback(config, mark));
    // A request that cannot be sent, for instance before there is a usable configuration, turns
    // into a request for the configuration. The command has then still started something, so the
    // caller gets Success.
    if (!TlmSuccess(sent)) {
        lock.lock();
        // Agent data may have started another request while the mutex was free. If this one had
        // mark 7 and the newer one has 8, the record belongs to the newer one and stays.
        if (m_tokenRequestMark == mark)
            m_tokenRequested.reset();
        m_requestState = RequestState::WaitingForConfig;
        lock.unlock();
        transport->RequestVantleConfig();
    }
    return TlmStatus::Success;
}

TlmStatus VantleConnectorMacos::RefreshVantleConfig() {
    return TlmStatus::Success;
}

VantleConnectorUemClientMacos::RequestCallback VantleConnectorMacos::TokenResultCallback(
    const VantleConfigMacos& requested, std::uint64_t mark) {
    // The lambda owns its copy of the configuration, so the pointer given to HandleTokenResult is
    // valid for that call only; what has to last is copied there.
    return [weak = weak_from_this(), requested, mark](TlmStatus status, const std::string& reply) {
        if (const auto self = std::static_pointer_cast<VantleConnectorMacos>(weak.lock()))
            self->HandleTokenResult(status, reply, &requested, mark);
    };
}

TlmStatus VantleConnectorMacos::SendTokenRequest() {
    // The result cannot be handled before the mutex is released: the mark is known to be this one.
    const std::uint64_t mark = m_tokenRequestMark + 1;
    const TlmStatus sent =
        m_tokenClient->CreateAndSendUemRequest(m_parsedConfig, TokenResultCallback(m_parsedConfig, mark));
    if (TlmSuccess(sent)) {
        m_tokenRequested = m_parsedConfig;
        m_tokenRequestMark = mark;
    }
    return sent;
}

void VantleConnectorMacos::HandleVantleDataAvailable(TlmStatus status, std::vector<uint8_t>&& bytes) {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != State::Started) {
        Log()->Error(SourceLocation::Current(), "Handle vantle data: vantle connector is not in started state");
        return;
    }
    if (m_requestState == RequestState::Idle) {
        Log()->Debug(SourceLocation::Current(), "Handle vantle data: current request state is idle");
        return;
    }
    Log()->Debug(SourceLocation::Current(), "Data received from vantle agent, status: {}", status);
    // No new read is started here. The completion for AgentNotFound or AgentFailure asks the
    // transport again, which keeps the loop going.
    if (!TlmSuccess(status)) {
        SubmitCompletion(VantleCommToFinalStatus(status));
        return;
    }
    if (!ParseVantleConfig(std::string(bytes.begin(), bytes.end()), m_parsedConfig)) {
        Log()->Debug(SourceLocation::Current(), "Failed to parse Mac vantle config");
        SubmitCompletion(Result::AgentFailure);
        return;
    }
    // The agent may push a newer configuration unasked, at any time.
    m_transport->ReadFromVantle();
    // Needs m_parsedConfig already filled, as that is what it compares. When it returns true, the
    // request state or a submitted completion already covers this data.
    if (TokenAlreadyAskedFor())
        return;
    // The configuration differs from the one being asked for, so the running request is dropped.
    // The mutex is free during the cancel, hence the second look at m_state: Stop may have run in
    // between.
    if (m_requestState == RequestState::WaitingForToken) {
        const auto client = m_tokenClient;
        lock.unlock();
        client->CancelRequest();
        lock.lock();
        // A request cancelled is never answered.
        m_tokenRequested.reset();
        if (m_state != State::Started)
            return;
    }
    m_requestState = RequestState::WaitingForToken;
    const TlmStatus sent = SendTokenRequest();
    // No completion is submitted on this path, so the gauge and the subscribers keep their last
    // value; the read started above brings the next chance.
    if (!TlmSuccess(sent)) {
        m_requestState = RequestState::Ready;
        Log()->Debug(SourceLocation::Current(),
                     "HandleVantleDataAvailable failed to create/send UEM refresh token request, status '{}'", sent);
    }
}

bool VantleConnectorMacos::TokenAlreadyAskedFor() {
    // The state may be Ready here, when the agent went away during the token request and came back
    // with the same configuration. Setting WaitingForToken again lets HandleTokenResult complete
    // the request instead of only keeping the token.
    if (m_tokenRequested && IsSameAgentConfiguration(*m_tokenRequested, m_parsedConfig)) {
        Log()->Debug(SourceLocation::Current(), "Vantle configuration unchanged, its token request goes on");
        m_requestState = RequestState::WaitingForToken;
        return true;
    }
    // With the default of 10 minutes, a token fetched 9 minutes ago is reused, while one of
    // exactly 10 minutes is not and a new request follows.
    if (!m_tokenInUse || !IsSameAgentConfiguration(m_tokenInUse->config, m_parsedConfig) ||
        std::chrono::steady_clock::now() - m_tokenInUse->fetched >= m_tokenFreshFor)
        return false;
    Log()->Debug(SourceLocation::Current(), "Vantle configuration unchanged, its token is still fresh");
    // The token is not part of the agent's document, so it is filled in before the completion
    // copies m_parsedConfig to m_config.
    m_parsedConfig.token = m_tokenInUse->config.token;
    SubmitCompletion(Result::Success);
    return true;
}

void VantleConnectorMacos::HandleUEMRequestResultCallback(TlmStatus status, const std::string& reply) {
    // With a null configuration the mark is not looked at, and a token that nobody waits for is
    // not kept.
    HandleTokenResult(status, reply, nullptr, 0);
}

void VantleConnectorMacos::HandleTokenResult(TlmStatus status, const std::string& reply,
                                             const VantleConfigMacos* requested, std::uint64_t mark) {
    platform::thread::MutexLock lock(m_mutex);
    // The last request started is under way until its result is here, also after the token
    // client itself has ended it.
    if (requested && mark == m_tokenRequestMark)
        m_tokenRequested.reset();
    if (m_state != State::Started) {
        Log()->Debug(SourceLocation::Current(),
                     "Handle UEM request result called while vantle connector is not started");
        return;
    }
    if (m_requestState != RequestState::WaitingForToken) {
        Log()->Debug(SourceLocation::Current(),
                     "Handle UEM request result called while current request state is not 'GetRefreshToken'");
        if (requested)
            KeepTokenOf(*requested, status, reply);
        return;
    }
    // AuthenticateFail becomes TokenRefused, which leads to a new configuration; other failures
    // become TokenFailure, as do the two bad replies below.
    if (!TlmSuccess(status)) {
        SubmitCompletion(UEMRequestToFinalStatus(status));
        return;
    }
    const auto document = sarvik::ParseJsonDocument(reply);
    // The reply holds the token: only its size is shown.
    if (document.is_discarded()) {
        Log()->Debug(SourceLocation::Current(), "Could not parse reply data ('{} bytes')", reply.size());
        SubmitCompletion(UEMRequestToFinalStatus(TlmStatus::NoValue));
        return;
    }
    const auto token = TokenOf(document);
    if (!token) {
        Log()->Debug(SourceLocation::Current(),
                     "Reply json does not contain a token entry or it is an unexpected type ('{} bytes')",
                     reply.size());
        SubmitCompletion(UEMRequestToFinalStatus(TlmStatus::TypeMismatch));
        return;
    }
    m_parsedConfig.token = *token;
    // Stored under the configuration that was asked for, since m_parsedConfig may have been parsed
    // anew since. That copy carries the token from before the request, so the next line replaces
    // it.
    m_tokenInUse = TokenInUse{requested ? *requested : m_parsedConfig, std::chrono::steady_clock::now()};
    m_tokenInUse->config.token = *token;
    SubmitCompletion(Result::Success);
}

void VantleConnectorMacos::KeepTokenOf(const VantleConfigMacos& requested, TlmStatus status, const std::string& reply) {
    // A refusal drops the held token only if it belongs to the same configuration; a token for
    // another one stays.
    if (status == TlmStatus::AuthenticateFail && m_tokenInUse &&
        IsSameAgentConfiguration(m_tokenInUse->config, requested)) {
        m_tokenInUse.reset();
        return;
    }
    const auto token = TlmSuccess(status) ? TokenOf(sarvik::ParseJsonDocument(reply)) : std::nullopt;
    if (!token)
        return;
    // Replaces the held token even if that was for another configuration. No completion is
    // submitted, so m_config gets this token only when TokenAlreadyAskedFor later finds it fresh.
    m_tokenInUse = TokenInUse{requested, std::chrono::steady_clock::now()};
    m_tokenInUse->config.token = *token;
}

bool VantleConnectorMacos::ParseVantleConfig(const std::string& text, VantleConfigMacos& config) const {
    return ParseVantleConfigMacos(text, config);
}

// Only queues the outcome. The request state stays as it is until the completion runs and takes
// the mutex itself.
void VantleConnectorMacos::SubmitCompletion(Result result) {
    m_completionTask.Submit(result);
}

void VantleConnectorMacos::HandleVantleRequestCompletion(Result result) {
    Log()->Debug(SourceLocation::Current(), "HandleVantleRequestCompletion called with status: {}", result);
    m_statusFamily->GetMetric({})->Set(result == Result::Success ? 1 : 0);
    platform::thread::MutexLock lock(m_mutex);
    bool changed = false;
    bool retry = false;
    const auto now = Now();
    switch (result) {
        case Result::Success: {
            m_lastUpdateTime = now;
            m_awayTime = kNone;
            const auto ownership = m_parsedConfig.deviceOwnership;
            // Ownership 1 and 3 enable, while 0 or 2, for example, disable.
            const auto status =
                (ownership == 1 || ownership == 3) ? EnabledStatusByVantle::Enabled : EnabledStatusByVantle::Disabled;
            changed = status != m_enabledStatus;
            m_enabledStatus = status;
            m_config.token = m_parsedConfig.token;
            m_config.email = m_parsedConfig.email;
            m_config.deviceOwnership = ownership;
            if (m_systemInfo)
                m_systemInfo->SetEnrolledUserEmail(m_parsedConfig.email);
            m_currentCommand = VantleConnectorCmdType::RequestConfig;
            m_requestState = RequestState::Ready;
            break;
        }
        case Result::AgentNotFound:
            m_currentCommand = VantleConnectorCmdType::RequestConfig;
            m_requestState = RequestState::Ready;
            // The first miss only notes the time. Later ones compare whole seconds, cut down: with
            // a threshold of 60, 59.9 s away counts as 59 and changes nothing, and 60 s makes the
            // status Unknown. From then on every miss reports a change.
            if (m_enabledStatus == EnabledStatusByVantle::Unknown) {
                changed = true;
            } else if (m_awayTime == kNone) {
                m_awayTime = now;
            } else if (std::chrono::duration_cast<std::chrono::seconds>(now - m_awayTime).count() >=
                       m_unresponsiveThresholdSeconds) {
                Log()->Info(SourceLocation::Current(),
                            "Vantle has not responded for more than the unresponsive duration threshold: {}s.",
                            m_unresponsiveThresholdSeconds);
                m_enabledStatus = EnabledStatusByVantle::Unknown;
                m_awayTime = kNone;
                m_lastUpdateTime = kNone;
                std::error_code ec;
                // A file that is already gone is not an error for remove, so only real failures
                // are logged, and none of them stops the completion.
                std::filesystem::remove(m_configPath, ec);
                if (ec)
                    Log()->Error(SourceLocation::Current(), "Fail to call std::filesystem::remove, error: {}",
                                 ec.message());
                changed = true;
            }
            retry = true;
            break;
        case Result::AgentFailure:
            m_requestState = RequestState::Ready;
            // Any outcome other than AgentNotFound clears the away time, so only an unbroken run
            // of misses can reach the threshold.
            m_awayTime = kNone;
            retry = true;
            break;
        case Result::TokenRefused:
            m_tokenInUse.reset();
            // The first refusal finds the flag false, clears the key and asks for a new
            // configuration, leaving the flag true. If the next token is refused too, this branch
            // goes to Ready with retry false, which clears the flag and stops the loop.
            if (m_refreshOnce) {
                m_requestState = RequestState::Ready;
            } else {
                m_parsedConfig.hmacKey.clear();
                m_requestState = RequestState::WaitingForConfig;
                retry = true;
            }
            m_awayTime = kNone;
            break;
        case Result::TokenFailure:
            m_requestState = RequestState::Ready;
            m_awayTime = kNone;
            break;
    }
    // Set only while a refused token waits for the fresh configuration; any other end clears it,
    // so a key that expires again later is refreshed again.
    m_refreshOnce = result == Result::TokenRefused && retry;
    (void)SaveVantleConfig();
    const auto status = m_enabledStatus;
    const auto state = m_requestState;
    const auto transport = m_transport;
    lock.unlock();
    if (retry && transport) {
        // Ready means the agent was missing or failed, so listening again is enough. The other
        // state seen here is WaitingForConfig after a refusal, where the agent has to be asked.
        if (state == RequestState::Ready)
            transport->ReadFromVantle();
        else
            transport->RequestVantleConfig();
    }
    NotifySubscribers(status, changed);
}

VantleConnectorMacos::RequestState VantleConnectorMacos::CurrentRequestState() {
    platform::thread::MutexLock lock(m_mutex);
    return m_requestState;
}

// Start calls this with the mutex held, so an override must not lock it again.
std::shared_ptr<VantleConnectorCommunication> VantleConnectorMacos::CreateVantleCommunication(
    platform::thread::MutexLock&) {
    return VantleConnectorCommunication::CreateInstance(m_allowDirect, m_options, m_loggerGroup);
}

std::shared_ptr<VantleConnectorUemClientMacos> VantleConnectorMacos::CreateUemClient(platform::thread::MutexLock&) {
    return std::make_shared<VantleConnectorUemClientMacos>(m_loggerGroup, m_options, m_tokenRetryDelayStep);
}

}  // namespace telemetry::macos
