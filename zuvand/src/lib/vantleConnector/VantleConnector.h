#pragma once
// The platform-independent half of the service-side connector to the device agent: it keeps
// the agent's telemetry switch and the enrolled user's e-mail, persists them with their timing
// in the saved agent configuration file, starts and stops with the analytics mode, publishes the
// agent's online state as the metric "vantle_status", and tells subscribers about the enabled
// status. The platform class derives from it and does the talking.
//
//   class VantleConnectorMacos : public VantleConnector { ... };   // Start, Stop, RefreshVantleConfig
//   auto connection = connector->Subscribe([](EnabledStatusByVantle status) { ... }, false);
//   connector->SubscribeLumoMode(lumoConfig);   // UEM and Zenlith start it, the others stop it
//
// The saved file: one compact JSON object, members sorted: "EnabledStatusByVantle" (0, 1, 2),
// "EnrolledUserEmail", "LastUpdateTime" (microseconds since 1970, 0 when none) and, while the
// agent is away, "VantleAwayDuration" (whole seconds). A file 30 days old or older, one whose
// last update lies more than kClockSkewSeconds ahead of the clock, or one without a last update
// time or enabled status, is removed when loaded. A save that would not fit the reader's bound
// (an enrolled user's e-mail of megabytes) is made without the e-mail.
//
// Always held by std::shared_ptr. LoadAndHandleVantleConfig, SaveVantleConfig and WaitToStopped
// are called with m_mutex held; subscribers are called on the notifying thread, which must not
// hold it. The metric watcher takes the mutex itself. Analytics-mode changes call Start and Stop
// on the mode's delivery thread, with no lock of this class held; the subscription holds the
// connector weakly and ends when the connector is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/thread/Mutex.h"
#include "sarvik/base/Signal.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/Storage.h"
#include "sarvik/config/StorageWatcher.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/lumoLocalConfig/LumoLocalConfig.h"
#include "src/lib/lumoLocalConfig/LumoMode.h"
#include "src/lib/systemInfo/SystemInfo.h"
#include "src/lib/utils/TlmStatus.h"
#include "src/lib/vantleConnector/EnabledStatusByVantle.h"
#include "src/lib/vantleConnector/VantleConfig.h"
#include "src/lib/vantleConnector/metrics/Gauge.h"
#include "src/lib/vantleConnector/metrics/MetricFamily.h"
#include "src/lib/vantleConnector/metrics/MetricManager.h"

namespace telemetry {

class VantleConnector : public std::enable_shared_from_this<VantleConnector> {
public:
    using StatusCallback = std::function<void(EnabledStatusByVantle)>;
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    using StatusFamily = MetricFamily<Gauge<long long>>;

    static constexpr TimePoint kNone = TimePoint::min();
    static constexpr std::int64_t kExpirySeconds = 2592000;  // 30 days
    // How far a saved last update may lie ahead of the clock and still be taken: a time further
    // ahead would never grow old.
    static constexpr std::int64_t kClockSkewSeconds = 300;

    VantleConnector(std::shared_ptr<sarvik::config::Storage> settings,
                    std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup, std::shared_ptr<SystemInfo> systemInfo,
                    std::shared_ptr<MetricManager> metricManager);
    virtual ~VantleConnector();
    VantleConnector(const VantleConnector&) = delete;

    // The platform's connector, following the analytics mode of lumoConfig (when given).
    // Defined with the macOS connector (vantleconnector_macos).
    static std::shared_ptr<VantleConnector> CreateInstance(std::shared_ptr<sarvik::config::Storage> settings,
                                                           std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                           const std::shared_ptr<LumoLocalConfig>& lumoConfig,
                                                           std::shared_ptr<SystemInfo> systemInfo,
                                                           std::shared_ptr<MetricManager> metricManager);
    VantleConnector& operator=(const VantleConnector&) = delete;

    virtual TlmStatus Start() = 0;
    virtual TlmStatus Stop() = 0;
    // every: called for every notification; otherwise only for changes.
    [[nodiscard]] virtual sarvik::SignalConnection Subscribe(StatusCallback callback, bool every);
    virtual TlmStatus RequestVantleCmd(VantleConnectorCmdType command);
    virtual TlmStatus RefreshVantleConfig() = 0;

    void NotifySubscribers(EnabledStatusByVantle status, bool changed);
    // Follows the analytics mode of lumoConfig (nothing when it is empty); the connection is kept.
    void SubscribeLumoMode(const std::shared_ptr<LumoLocalConfig>& lumoConfig);
    // NotConfigured and Disabled stop the connector, UEM and Zenlith start it.
    void OnLumoModeChange(LumoMode mode);

    // Reads the saved file; changed tells whether the enabled status changed.
    TlmStatus LoadAndHandleVantleConfig(bool& changed) REQUIRES(m_mutex);
    // Writes the saved file from the current values.
    TlmStatus SaveVantleConfig() REQUIRES(m_mutex);
    // Waits while a stop is in progress; true when there was one. The lock holds m_mutex.
    bool WaitToStopped(platform::thread::MutexLock& lock) REQUIRES(m_mutex);

protected:
    enum class State : std::int32_t { Idle = 0, Started = 1, Stopping = 2 };

    // Set by the constructors, then only read.
    std::shared_ptr<sarvik::config::OptionStorage> m_options;
    std::filesystem::path m_configPath;
    std::int64_t m_unresponsiveThresholdSeconds = 604800;
    std::shared_ptr<SystemInfo> m_systemInfo;
    // Guards its own gauges.
    std::shared_ptr<StatusFamily> m_statusFamily;

    platform::thread::Mutex m_mutex;
    std::condition_variable m_stateChanged;
    State m_state GUARDED_BY(m_mutex) = State::Idle;
    EnabledStatusByVantle m_enabledStatus GUARDED_BY(m_mutex) = EnabledStatusByVantle::Unknown;
    VantleConfig m_config GUARDED_BY(m_mutex);
    TimePoint m_awayTime GUARDED_BY(m_mutex) = kNone;
    TimePoint m_lastUpdateTime GUARDED_BY(m_mutex) = kNone;
    VantleConnectorCmdType m_currentCommand GUARDED_BY(m_mutex) = VantleConnectorCmdType::RequestConfig;
    sarvik::SignalConnection m_lumoModeConnection;

private:
    void ReadMetricSwitch();
    // Removes the saved file after an expired or unreadable load; `result` unless that fails.
    TlmStatus RemoveSavedFile(TlmStatus result) REQUIRES(m_mutex);

    std::shared_ptr<sarvik::config::StorageWatcher> m_metricWatcher;
    sarvik::SignalConnection m_metricWatcherConnection;
    sarvik::Signal<EnabledStatusByVantle> m_changeSignal;
    sarvik::Signal<EnabledStatusByVantle> m_notificationSignal;
};

}  // namespace telemetry
