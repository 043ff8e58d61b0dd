/*
 * Keeps the agent's enabled status and its timing across restarts, and passes status and mode
 * changes on. The constructor sets up the options, the metric and its watcher; SubscribeLumoMode
 * then ties the analytics mode to Start and Stop of the derived class. LoadAndHandleVantleConfig
 * takes the saved values in and reports a change, which can go to NotifySubscribers once m_mutex
 * is free. SaveVantleConfig writes the current values, with the away time turned into a duration
 * that the next load turns back into a time point.
 */
#include "src/lib/vantleConnector/VantleConnector.h"

#include <fmt/chrono.h>

#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sarvik/base/SourceLocation.h"
#include "src/lib/vantleConnector/VantleConfigFile.h"
#include "src/lib/vantleConnector/VantleConnectorConfig.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;
using Clock = std::chrono::system_clock;

const std::shared_ptr<sarvik::log::Logger>& Log() {
    return VantleConnectorLogger();
}

// Cut to microseconds, the unit in which LastUpdateTime is saved.
VantleConnector::TimePoint Now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now());
}

// Accepts whole numbers from 0 up. The parser stores 5 as unsigned and -5 as signed, so both kinds
// are handled; -5, 5.0 and a missing member give nullopt.
std::optional<std::uint64_t> UnsignedMember(const nlohmann::json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    const auto value = found->get<std::int64_t>();
    if (value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::int32_t> Int32Member(const nlohmann::json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // Compared at 64 bits before the cast: 4294967297 would otherwise shrink to 1 and pass for
        // Enabled.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

// Without settings there are no options: the metric is switched off, no watcher is made and the
// threshold keeps its default. m_configPath isn't set here, and while it is empty
// LoadAndHandleVantleConfig returns InvalidParam.
VantleConnector::VantleConnector(std::shared_ptr<sarvik::config::Storage> settings,
                                 std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                 std::shared_ptr<SystemInfo> systemInfo, std::shared_ptr<MetricManager> metricManager)
    : m_systemInfo(std::move(systemInfo)) {
    if (loggerGroup) {
        loggerGroup->AddLogger(Log());
        Log()->Info(SourceLocation::Current(), "Vantle connector is created");
    }
    if (settings) {
        m_options = sarvik::config::CreateOptionStorage(std::move(settings), "VantleConnectorOptions", {});
        m_options->Define(vantleConnectorConfig::VantleUnrepsonseDurationThreshold);
        m_options->Define(vantleConnectorConfig::VantleConfigPath);
        m_options->Define(vantleConnectorConfig::VantlePipeName);
        m_options->Define(vantleConnectorConfig::MetricEnabled);
        m_unresponsiveThresholdSeconds = m_options->ReadValue(vantleConnectorConfig::VantleUnrepsonseDurationThreshold);
        Log()->Info(SourceLocation::Current(), "VantleUnrepsonseDurationThreshold in VantleConnector: {}",
                    m_unresponsiveThresholdSeconds);
    }
    // Made with or without settings, because ReadMetricSwitch and the path without options both
    // use it unchecked.
    m_statusFamily = std::make_shared<StatusFamily>("vantle_status", "vantleConnector", "online/offline",
                                                    "vantle online/offline status, 0 for offline, 1 for online", 0);
    if (metricManager)
        metricManager->AddMetricFamily(m_statusFamily);
    if (!m_options) {
        m_statusFamily->Enable(false);
        return;
    }
    ReadMetricSwitch();
    m_metricWatcher =
        sarvik::config::CreateStorageWatcher(m_options, {sarvik::config::Key(vantleConnectorConfig::MetricEnabled)});
    // The connection is released first in the destructor, so `this` outlives every call.
    auto connection = m_metricWatcher->ConnectWatchEvent([this](const sarvik::config::WatchedValues&) {
        platform::thread::MutexLock lock(m_mutex);
        ReadMetricSwitch();
    });
    if (connection)
        m_metricWatcherConnection = std::move(*connection);
}

// When this runs the last shared_ptr is gone, so a late mode change finds its weak pointer expired
// and can't reach the pure virtual Start or Stop.
VantleConnector::~VantleConnector() {
    m_lumoModeConnection = sarvik::SignalConnection();
    m_metricWatcherConnection = sarvik::SignalConnection();
    Log()->Info(SourceLocation::Current(), "Vantle Connector is destroyed");
}

// Needs m_options, which the constructor checks before the first call and before it makes the
// watcher.
void VantleConnector::ReadMetricSwitch() {
    m_statusFamily->Enable(m_options->ReadValue(vantleConnectorConfig::MetricEnabled));
}

sarvik::SignalConnection VantleConnector::Subscribe(StatusCallback callback, bool every) {
    Log()->Info(SourceLocation::Current(), "Subscribe Vantle enable status change.");
    return every ? m_notificationSignal.Connect(std::move(callback)) : m_changeSignal.Connect(std::move(callback));
}

TlmStatus VantleConnector::RequestVantleCmd(VantleConnectorCmdType) {
    return TlmStatus::NotSupported;
}

// A repeated Enabled with changed false reaches only those who subscribed with every; a real
// change reaches both groups, the change subscribers first.
void VantleConnector::NotifySubscribers(EnabledStatusByVantle status, bool changed) {
    Log()->Info(SourceLocation::Current(), "Notify enabled status change to {}.", status);
    if (changed)
        m_changeSignal.Emit(status);
    m_notificationSignal.Emit(status);
}

void VantleConnector::SubscribeLumoMode(const std::shared_ptr<LumoLocalConfig>& lumoConfig) {
    if (!lumoConfig)
        return;
    // weak_from_this is empty until a shared_ptr owns the object, so a call from a constructor
    // would subscribe a callback that does nothing.
    m_lumoModeConnection = lumoConfig->Subscribe([weak = weak_from_this()](LumoMode mode) {
        if (const auto connector = weak.lock())
            connector->OnLumoModeChange(mode);
    });
    Log()->Info(SourceLocation::Current(), "Subscrive Lumo Mode in VantleConnector");
}

void VantleConnector::OnLumoModeChange(LumoMode mode) {
    switch (mode) {
        case LumoMode::UEM:
        case LumoMode::Zenlith:
            (void)Start();
            return;
        case LumoMode::NotConfigured:
        case LumoMode::Disabled:
            (void)Stop();
            return;
    }
}

bool VantleConnector::WaitToStopped(platform::thread::MutexLock& lock) {
    if (m_state != State::Stopping)
        return false;
    // The wait gives up m_mutex so the stopping thread can set Idle, and holds it again on return.
    // Guarded values read before the call may be stale afterwards.
    m_stateChanged.wait(lock.native(), [this]() REQUIRES(m_mutex) { return m_state == State::Idle; });
    return true;
}

// Checks run from the file itself to its age and then its content, so an expired file leaves
// m_enabledStatus alone. Such a file returns Success with changed false once it is removed, so
// Success doesn't mean that a status was read.
TlmStatus VantleConnector::LoadAndHandleVantleConfig(bool& changed) {
    changed = false;
    Log()->Info(SourceLocation::Current(), "Load Vantle configuration file.");
    if (m_configPath.empty()) {
        Log()->Error(SourceLocation::Current(), "Vantle Configuration file path isn't provided");
        return TlmStatus::InvalidParam;
    }
    const auto document = VantleConfigFile::Read(m_configPath);
    if (!document && document.error() == VantleConfigFile::ReadError::Missing) {
        Log()->Info(SourceLocation::Current(), "No Vantle Configuration file existing.");
        return TlmStatus::NotFound;
    }
    // A refused or unreadable file stays on disk; the failures below, found in a parsed document,
    // remove it.
    if (!document) {
        Log()->Error(SourceLocation::Current(), "Fail to open json file storage.");
        return TlmStatus::Unexpected;
    }
    const auto lastUpdate = UnsignedMember(*document, "LastUpdateTime");
    // The time is kept as a signed 64-bit count, so a larger value would turn negative in the cast
    // below.
    if (!lastUpdate || *lastUpdate > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        Log()->Error(SourceLocation::Current(), "Fail to read last update time.");
        return RemoveSavedFile(TlmStatus::Unexpected);
    }
    const auto now = Now();
    m_lastUpdateTime = TimePoint(std::chrono::microseconds(static_cast<std::int64_t>(*lastUpdate)));
    const auto ageSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastUpdateTime).count();
    // Age is negative for a time in the future: a stamp 600 seconds ahead gives -600 and is
    // expired, while one 300 seconds ahead is still taken.
    if (ageSeconds < -kClockSkewSeconds) {
        Log()->Info(SourceLocation::Current(),
                    "The last update time is {} seconds ahead of now, the Vantle configuration is expired",
                    -ageSeconds);
        m_lastUpdateTime = kNone;
        return RemoveSavedFile(TlmStatus::Success);
    }
    // 0 is what a save writes when no configuration was ever received: expired as well.
    if (*lastUpdate == 0 || ageSeconds >= kExpirySeconds) {
        Log()->Info(SourceLocation::Current(),
                    "The last update time is {} days ago, the Vantle configuration is expired", ageSeconds / 86400);
        // Undoes the assignment above, so a later save writes 0 and not the expired time.
        m_lastUpdateTime = kNone;
        return RemoveSavedFile(TlmStatus::Success);
    }
    const auto status = Int32Member(*document, "EnabledStatusByVantle");
    if (!status) {
        Log()->Error(SourceLocation::Current(), "Fail to read Zuvan enabled status");
        return RemoveSavedFile(TlmStatus::Unexpected);
    }
    Log()->Info(SourceLocation::Current(), "Read Zuvan enabled status: {}", *status);
    if (const auto away = Int32Member(*document, "VantleAwayDuration")) {
        const auto seconds = static_cast<std::uint32_t>(*away);
        Log()->Info(SourceLocation::Current(), "Read Vantle away duration: {}", seconds);
        // Only the length of the absence is saved, so time between save and load doesn't count:
        // 3600 seconds loaded two days later give an away time of one hour ago.
        m_awayTime = now - std::chrono::seconds(seconds);
        Log()->Debug(SourceLocation::Current(),
                     "The Vantle away duration from configuration file: {}s, the newly calculated Vantle away time: "
                     "{:%Y-%m-%d %H:%M:%S}",
                     seconds, std::chrono::time_point_cast<std::chrono::seconds>(m_awayTime));
    } else {
        Log()->Debug(SourceLocation::Current(), "No Vantle away duration in configuration");
    }
    const auto readStatus = static_cast<EnabledStatusByVantle>(*status);
    // A first load of Enabled over the initial Unknown counts as a change, a second one with the
    // same value doesn't.
    if (readStatus != m_enabledStatus) {
        m_enabledStatus = readStatus;
        changed = true;
    }
    const auto email = document->find("EnrolledUserEmail");
    if (email != document->end() && email->is_string() && m_systemInfo) {
        const std::string text = email->get<std::string>();
        m_systemInfo->SetEnrolledUserEmail(text);
        Log()->Info(SourceLocation::Current(), "Read enrolled user email: {}", text);
    }
    return TlmStatus::Success;
}

// A file that is already gone isn't an error for remove, so the caller's result stands; a failed
// removal replaces it with FileSystemError, even the Success of an expired file.
TlmStatus VantleConnector::RemoveSavedFile(TlmStatus result) {
    std::error_code ec;
    std::filesystem::remove(m_configPath, ec);
    if (ec) {
        Log()->Error(SourceLocation::Current(), "Fail to calling std::filesystem::remove, error: {}", ec.message());
        return TlmStatus::FileSystemError;
    }
    return result;
}

TlmStatus VantleConnector::SaveVantleConfig() {
    if (m_enabledStatus == EnabledStatusByVantle::Unknown) {
        Log()->Debug(SourceLocation::Current(), "Vantle Configuration is never received, no need to save.");
        return TlmStatus::Success;
    }
    Log()->Debug(SourceLocation::Current(), "Save Vantle configuration file.");
    std::error_code ec;
    // A missing file gives false with ec clear; ec is set when the lookup itself fails, for
    // example in a folder without search permission.
    const bool exists = std::filesystem::exists(m_configPath, ec);
    if (ec) {
        Log()->Error(SourceLocation::Current(), "Fail to calling std::filesystem::exists, error: {}", ec.message());
        return TlmStatus::FileSystemError;
    }
    if (!exists) {
        Log()->Info(SourceLocation::Current(), "No Vantle Configuration file existing.");
        const auto folder = m_configPath.parent_path();
        const bool folderExists = folder.empty() || std::filesystem::exists(folder, ec);
        if (ec) {
            Log()->Error(SourceLocation::Current(), "Fail to calling std::filesystem::exists, error: {}", ec.message());
            return TlmStatus::FileSystemError;
        }
        // create_directories also returns false when the folder has appeared in the meantime, so
        // ec decides whether it failed.
        if (!folderExists && !std::filesystem::create_directories(folder, ec) && ec) {
            Log()->Error(SourceLocation::Current(), "Fail to create config folder, error: {}", ec.message());
            return TlmStatus::FileSystemError;
        }
    }
    const auto now = Now();
    nlohmann::json document{
        // The minimum time point would not read back: "none" is written as 0.
        {"LastUpdateTime", m_lastUpdateTime == kNone ? 0 : m_lastUpdateTime.time_since_epoch().count()},
        {"EnabledStatusByVantle", static_cast<std::int32_t>(m_enabledStatus)},
        {"EnrolledUserEmail", m_config.email},
    };
    // The counterpart of the load: 90.9 seconds away are saved as 90. Without an absence the
    // member is left out, and a load then keeps m_awayTime as it is.
    if (m_awayTime != kNone)
        document["VantleAwayDuration"] = std::chrono::duration_cast<std::chrono::seconds>(now - m_awayTime).count();
    TlmStatus written = VantleConfigFile::Write(m_configPath, document.dump(), ec);
    // Write checks the size before it makes a file, so the old document is still in place for the
    // second try.
    if (ec == std::errc::file_too_large) {
        // Everything else is a few numbers: the e-mail is what does not fit.
        Log()->Warn(SourceLocation::Current(),
                    "Enrolled user email of {} bytes does not fit in the Vantle configuration file, saved without it",
                    m_config.email.size());
        document["EnrolledUserEmail"] = "";
        written = VantleConfigFile::Write(m_configPath, document.dump(), ec);
    }
    if (!TlmSuccess(written)) {
        Log()->Error(SourceLocation::Current(), "Fail to write Vantle configuration file, error: {}", ec.message());
        return written;
    }
    return TlmStatus::Success;
}

}  // namespace telemetry
