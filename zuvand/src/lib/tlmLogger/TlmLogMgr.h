#pragma once
// The process-wide logging manager of the telemetry programs. It owns the process's logger group,
// ties the group's levels to the loggers storage, reads the logging options from the settings
// storage, makes the rotating log-file sink and, on request, a console sink, and follows option
// changes while the process runs. A service process also keeps the shared folder of the per-user
// session logs and cleans it every hour.
//
//   auto manager = TlmLogMgr::GetInstance();
//   TlmStatus status = manager->Start(config->GetSettingsStorage(), config->GetLoggersStorage(),
//                                     nullptr, "header\n", "closing\n", /*session=*/false);
//   auto logger = manager->CreateLogger("telemetry::Thing");
//   ...                             // at exit the manager is released and writes the closing line
//
// Start, Stop, EnableConsole, Flush and the option reaction hold the manager's mutex, which comes
// before the file sink's and the log-file layer's locks. The option reaction and the clean-up run
// on the default executor. The file and console sinks are shared by all instances (there is one
// in a program; tests make their own with other default folders).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/base/PlatformString.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/Storage.h"
#include "sarvik/config/StorageWatcher.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/LoggerGroup.h"
#include "sarvik/task/TimerTask.h"
#include "src/lib/macos/utils/UserUtils.h"
#include "src/lib/tlmLogger/SessionLogFile.h"
#include "src/lib/tlmLogger/TlmFileSink.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

class SessionLogFolder;

// What the manager takes from the machine; the defaults are the program's.
struct TlmLogMgrEnvironment {
    // Where the logs go when the options name no folder.
    sarvik::PlatformString serviceLogFolder = "/var/tessarow/kv7etlm/logs";
    sarvik::PlatformString sessionLogFolder = "/var/tessarow/kv7etlm/sessions/logs";
    // The local accounts the session-log budget is counted over; empty: the system's.
    std::function<std::shared_ptr<macos::UserUtils>()> makeUserUtils;
    // How long the file sink's writer waits between batches.
    std::chrono::milliseconds batchInterval = kDefaultBatchInterval;
};

class TlmLogMgr {
public:
    static std::shared_ptr<TlmLogMgr> GetInstance();
    TlmLogMgr(const TlmLogMgr&) = delete;
    TlmLogMgr& operator=(const TlmLogMgr&) = delete;
    virtual ~TlmLogMgr();

    // Called once. FileSystemError when the log folder cannot be made, Unexpected when the file
    // sink does not start; the group works without the file sink then.
    TlmStatus Start(std::shared_ptr<sarvik::config::Storage> settings, std::shared_ptr<sarvik::config::Storage> loggers,
                    std::shared_ptr<sarvik::log::Logger> startLogger, const sarvik::PlatformString& header,
                    const sarvik::PlatformString& closing, bool session);
    // Stops the clean-up and the file sink: queued records, then the closing lines are written.
    void Stop();

    std::shared_ptr<sarvik::log::LoggerGroup> GetLoggerGroup() const;
    // A new logger of the group, with the group's level rules and sinks.
    std::shared_ptr<sarvik::log::Logger> CreateLogger(std::string name);
    void EnableConsole(bool enable);
    void Flush();

protected:
    explicit TlmLogMgr(TlmLogMgrEnvironment environment = {});

private:
    using Lock = std::unique_lock<std::mutex>;

    void DefineLoggerOptions();
    void CreateLoggerStorageWatcher();
    void UpdateLoggerOptions();
    sarvik::PlatformString GetLogFolderName(bool session);
    TlmStatus CreateFileSink(const std::shared_ptr<sarvik::log::Logger>& startLogger,
                             const sarvik::PlatformString& header, const sarvik::PlatformString& closing);
    int64_t MaxFileAgeSeconds();

    void CreateSessionLogFolder();
    void StartCleanupTimer();
    void StopCleanupTimer(Lock& lock);
    void CleanupOutdatedSessionLog();
    void RemoveSessionLogFiles(const SessionLogFolder& folder,
                               const std::vector<std::shared_ptr<SessionLogFile>>& files);

    static std::mutex m_mutex;
    static std::shared_ptr<TlmLogMgr> m_tlmLogMgr;

    std::atomic<bool> m_timerRunning{false};
    sarvik::task::TimerTask m_cleanupTimer;
    std::shared_ptr<macos::UserUtils> m_userUtils;
    std::shared_ptr<sarvik::log::LoggerGroup> m_group;
    bool m_session = false;
    std::shared_ptr<sarvik::log::Logger> m_startLogger;
    std::shared_ptr<sarvik::config::OptionStorage> m_options;
    std::shared_ptr<sarvik::config::StorageWatcher> m_watcher;
    sarvik::SignalConnection m_watcherConnection;
    TlmLogMgrEnvironment m_environment;
};

}  // namespace telemetry
