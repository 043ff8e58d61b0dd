#pragma once
// The device attributes telemetry records are decorated with (OS name and version, device name,
// model, processor, maker, serial number, architecture, memory size, the enrolled user's
// e-mail address), a hash of the decorating values so a change shows, a timer that refreshes
// the memory size, and a few facts computed when asked (free disk space, firmware version, time
// zone, current time).
//
//   auto info = std::make_shared<telemetry::SystemInfo>(settings, loggerGroup);
//   if (TlmSuccess(info->Init(settings, loggerGroup))) info->Start();
//   auto disk = info->GetDiskInfo();        // (free MB, free percent)
//   info->Stop();
//
// Idle -> Init -> Initialized <-> Start/Stop -> Started; a call in a wrong state answers
// InvalidState. Every operation may be called from any thread: one mutex guards the fields,
// released while the providers run (they run tools and read the registry). The refresh runs on
// the default executor; Stop and the destructor wait for a refresh under way.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/thread/Mutex.h"
#include "sarvik/base/Expected.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/LoggerGroup.h"
#include "sarvik/task/TimerTask.h"
#include "src/lib/systemInfo/SystemInfoProviders.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

class SystemInfo : public std::enable_shared_from_this<SystemInfo> {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    enum State : uint32_t { Idle = 0, Initialized = 1, Started = 2 };

    // "telemetry::TlmSystemInfo", made with no sinks at start-up.
    static const std::shared_ptr<sarvik::log::Logger>& Logger();

    // The settings are not kept (Init reads them); the logger joins the group.
    SystemInfo(const std::shared_ptr<sarvik::config::Storage>& settings,
               const std::shared_ptr<sarvik::log::LoggerGroup>& loggerGroup,
               SystemInfoProviders providers = SystemInfoProviders());
    virtual ~SystemInfo();
    SystemInfo(const SystemInfo&) = delete;
    SystemInfo& operator=(const SystemInfo&) = delete;

    TlmStatus Init(const std::shared_ptr<sarvik::config::Storage>& settings,
                   const std::shared_ptr<sarvik::log::LoggerGroup>& loggerGroup);
    TlmStatus Start();
    TlmStatus Stop();

    virtual uint32_t GetOSMajorVer();
    void SetEnrolledUserEmail(const sarvik::PlatformString& email);

    // (free space in MB, free space in percent), both to two decimals; (0, 0) when the total
    // cannot be told. Never an error.
    sarvik::expected<std::pair<double, double>, TlmStatus> GetDiskInfo();
    // The firmware version, and no release time (the platform tells none).
    sarvik::expected<std::pair<sarvik::PlatformString, std::optional<TimePoint>>, TlmStatus> GetBiosInfo();
    sarvik::expected<sarvik::PlatformString, TlmStatus> GetTimezone();
    // Milliseconds since 1970, as text.
    sarvik::expected<sarvik::PlatformString, TlmStatus> GetTimestamp();
    // Local midnight of a "%m/%d/%Y" date; InvalidFormat when the text is not one.
    sarvik::expected<TimePoint, TlmStatus> ConvertTimestamp(const std::string& text);

    // Re-reads the memory size (the timer's work).
    void RefreshData();

    // The decorating values as they stand.
    struct Decorators {
        sarvik::PlatformString processor;
        uint64_t physicalMemory = 0;
        sarvik::PlatformString architecture;
        sarvik::PlatformString enrolledUserEmail;
        uint32_t osMajor = 0;
        uint32_t osMinor = 0;
        sarvik::PlatformString osVersion;
        sarvik::PlatformString osName;
        sarvik::PlatformString manufacturer;
        sarvik::PlatformString productName;
        sarvik::PlatformString serialNumber;
        sarvik::PlatformString deviceName;
        sarvik::PlatformString deviceType;
        uint64_t decoratorHash = 0;
    };
    Decorators GetDecorators() const;

private:
    void RetrieveOSInfo() EXCLUDES(m_mutex);
    void RetrievePhysicalMemory() EXCLUDES(m_mutex);
    void RetrieveDeviceName() EXCLUDES(m_mutex);
    void RetrieveHardware() EXCLUDES(m_mutex);
    void ComputeHashLocked() REQUIRES(m_mutex);

    // Set by the constructor, then only read.
    SystemInfoProviders m_providers;

    mutable platform::thread::Mutex m_mutex;
    sarvik::PlatformString m_processor GUARDED_BY(m_mutex);
    uint64_t m_physicalMemory GUARDED_BY(m_mutex) = 0;
    sarvik::PlatformString m_architecture GUARDED_BY(m_mutex);
    sarvik::PlatformString m_enrolledUserEmail GUARDED_BY(m_mutex);
    uint32_t m_osMajor GUARDED_BY(m_mutex) = 0;
    uint32_t m_osMinor GUARDED_BY(m_mutex) = 0;
    sarvik::PlatformString m_osVersion GUARDED_BY(m_mutex);
    sarvik::PlatformString m_osName GUARDED_BY(m_mutex);
    sarvik::PlatformString m_manufacturer GUARDED_BY(m_mutex);
    sarvik::PlatformString m_productName GUARDED_BY(m_mutex);
    sarvik::PlatformString m_serialNumber GUARDED_BY(m_mutex);
    sarvik::PlatformString m_deviceName GUARDED_BY(m_mutex);
    sarvik::PlatformString m_deviceType GUARDED_BY(m_mutex);
    uint64_t m_decoratorHash GUARDED_BY(m_mutex) = 0;
    sarvik::task::TimerTask m_refreshTimer;
    int32_t m_refreshIntervalSeconds GUARDED_BY(m_mutex) = 0;
    uint32_t m_state GUARDED_BY(m_mutex) = Idle;
    std::shared_ptr<sarvik::config::OptionStorage> m_options GUARDED_BY(m_mutex);
};

}  // namespace telemetry
