#pragma once
// The service-side connector to the device agent on macOS. It talks to the agent directly or
// through the compatibility helper (by "VantleConnector/AllowKv7etlmDirectToVantle"), runs a
// small request state machine over two kinds of request (fetch the agent's configuration;
// refresh the device token), has the token client fetch a token with the agent's key, and
// completes every request on a work task: the "vantle_status" gauge, the enabled status and the
// saved configuration are updated, the transport is asked again where the outcome calls for it,
// and subscribers are told.
//
//   auto connector = VantleConnector::CreateInstance(settings, loggerGroup, lumoConfig, systemInfo, metrics);
//   auto connection = connector->Subscribe([](EnabledStatusByVantle status) { ... }, true);
//   connector->Start();
//   connector->RequestVantleCmd(VantleConnectorCmdType::RefreshToken);
//
// Request states: Idle (agent data ignored), Ready (agent data handled, requests accepted),
// WaitingForConfig, WaitingForToken. Agent data that parses leads to a token request in every
// state but Idle, except for a configuration the same as the one in use: while its token request
// is under way that request goes on, and while the token fetched for it is fresh (younger than
// `tokenFreshFor`) the request ends with that token, so an agent that sends the same
// configuration again and again makes no token requests. A token that arrives once its request
// no longer waits for it (the agent went away meanwhile) is still kept as the token of the
// configuration it was asked for. A refused token leads once to a fresh configuration and a
// second token request; a second refusal in a row ends the request. The service's RefreshToken
// command always asks.
//
// Must be made with std::make_shared. The connector's mutex guards all state; it is released
// around the transport's Start, Stop and RequestVantleConfig, retries, the token client's
// CancelRequest and before subscribers are called. Agent data arrives on the transport's thread,
// token results and completions on the default executor; those callbacks hold the connector
// weakly. Stop waits for a running completion and must not be called from a subscriber.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/base/SignalConnection.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/vantleConnector/VantleConnector.h"
#include "src/lib/vantleConnector/VantleConnectorCommunication.h"
#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"
#include "src/lib/vantleConnector/macos/VantleConnectorMacosResultStatus.h"
#include "src/lib/vantleConnector/macos/VantleConnectorUemClientMacos.h"

namespace telemetry::macos {

class VantleConnectorMacos : public VantleConnector {
public:
    static constexpr const char* kDefaultConfigPath = "/var/tessarow/kv7etlm/vantleConf.json";

    enum class RequestState : std::int32_t { Idle = 0, Ready = 1, WaitingForConfig = 2, WaitingForToken = 3 };

    static constexpr std::chrono::minutes kTokenFreshFor{10};

    // tokenRetryDelayStep is the token client's wait step between attempts.
    VantleConnectorMacos(std::shared_ptr<sarvik::config::Storage> settings,
                         std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup, std::shared_ptr<SystemInfo> systemInfo,
                         std::shared_ptr<MetricManager> metricManager,
                         std::chrono::milliseconds tokenRetryDelayStep = VantleConnectorUemClientMacos::kRetryDelayStep,
                         std::chrono::milliseconds tokenFreshFor = kTokenFreshFor);
    ~VantleConnectorMacos() override;

    // InvalidState unless idle.
    TlmStatus Start() override;
    // InvalidState unless started; a stop in progress is waited for (Success).
    TlmStatus Stop() override;
    // InvalidState unless started; AlreadyExists while a request is pending.
    TlmStatus RequestVantleCmd(VantleConnectorCmdType command) override;
    TlmStatus RefreshVantleConfig() override;

    void HandleVantleDataAvailable(TlmStatus status, std::vector<uint8_t>&& bytes);
    void HandleUEMRequestResultCallback(TlmStatus status, const std::string& reply);
    bool ParseVantleConfig(const std::string& text, VantleConfigMacos& config) const;

    RequestState CurrentRequestState();
    const std::filesystem::path& ConfigPath() const { return m_configPath; }

protected:
    // The lock holds m_mutex.
    virtual std::shared_ptr<VantleConnectorCommunication> CreateVantleCommunication(platform::thread::MutexLock& lock)
        REQUIRES(m_mutex);
    virtual std::shared_ptr<VantleConnectorUemClientMacos> CreateUemClient(platform::thread::MutexLock& lock)
        REQUIRES(m_mutex);
    virtual void HandleVantleRequestCompletion(VantleConnectorMacosResultStatus result);

private:
    void SubmitCompletion(VantleConnectorMacosResultStatus result) REQUIRES(m_mutex);
    // The token request for the parsed configuration.
    TlmStatus SendTokenRequest() REQUIRES(m_mutex);
    void ReleaseTalkers() EXCLUDES(m_mutex);
    // Whether the configuration just parsed needs no token request of its own: one under way
    // for it answers this request, or its fresh token ends it.
    bool TokenAlreadyAskedFor() REQUIRES(m_mutex);
    // The token client's callback for a request of `requested` started with `mark`.
    VantleConnectorUemClientMacos::RequestCallback TokenResultCallback(const VantleConfigMacos& requested,
                                                                       std::uint64_t mark);
    // HandleUEMRequestResultCallback, knowing what the request was for and its mark (when it does).
    void HandleTokenResult(TlmStatus status, const std::string& reply, const VantleConfigMacos* requested,
                           std::uint64_t mark) EXCLUDES(m_mutex);
    // A result that no request waits for: a token still serves the configuration it was asked for.
    void KeepTokenOf(const VantleConfigMacos& requested, TlmStatus status, const std::string& reply) REQUIRES(m_mutex);

    // The configuration a token was fetched for (the token in it), and when it came.
    struct TokenInUse {
        VantleConfigMacos config;
        std::chrono::steady_clock::time_point fetched;
    };

    // Made by Start and closed by Stop and the destructor, outside the mutex.
    sarvik::task::WorkTask<void(VantleConnectorMacosResultStatus)> m_completionTask;
    // Set by the constructor, then only read.
    std::shared_ptr<sarvik::log::LoggerGroup> m_loggerGroup;
    bool m_allowDirect = false;
    const std::chrono::milliseconds m_tokenRetryDelayStep;
    const std::chrono::milliseconds m_tokenFreshFor;

    std::shared_ptr<VantleConnectorCommunication> m_transport GUARDED_BY(m_mutex);
    std::shared_ptr<VantleConnectorUemClientMacos> m_tokenClient GUARDED_BY(m_mutex);
    sarvik::SignalConnection m_dataConnection GUARDED_BY(m_mutex);
    VantleConfigMacos m_parsedConfig GUARDED_BY(m_mutex);
    RequestState m_requestState GUARDED_BY(m_mutex) = RequestState::Idle;
    bool m_refreshOnce GUARDED_BY(m_mutex) = false;
    // None before the first token, and again once a token is refused.
    std::optional<TokenInUse> m_tokenInUse GUARDED_BY(m_mutex);
    // What the last token request started was for, until its result is handled or it is
    // cancelled; none when that is not known. Only senders set it, each time with a new mark.
    std::optional<VantleConfigMacos> m_tokenRequested GUARDED_BY(m_mutex);
    std::uint64_t m_tokenRequestMark GUARDED_BY(m_mutex) = 0;
};

}  // namespace telemetry::macos
