#pragma once
// The process-wide owner of the telemetry programs' configuration files. Given a configuration
// directory it opens the settings, logger-levels and local zuvan settings TOML files and the
// browser-extension property list as read-only storages that reload themselves when their file
// changes, and reports what happens to them (load warnings and errors, a failed change watch,
// "loaded", "re-loaded", a dump of the values at debug level) as log messages. It starts before
// logging exists, so it queues those messages until a logger is handed to it.
//
//   auto config = TlmConfig::GetInstance();
//   config->Init(directory, nullptr);                     // always Success
//   logMgr->Start(config->GetSettingsStorage(), config->GetLoggersStorage(), ...);
//   config->SetLogger(firstLogger);                       // the queued messages are written now
//
// One mutex serialises every operation and both handlers; it is held while messages are written
// through the logger, so it comes before the logger's and the sinks' locks. The storages' reports
// arrive on the default executor.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/base/PlatformString.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/FileLoad.h"
#include "sarvik/config/FileStorage.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/Level.h"
#include "sarvik/log/Logger.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

class TlmConfig : public std::enable_shared_from_this<TlmConfig> {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    explicit TlmConfig(ConstructorKey);
    TlmConfig(const TlmConfig&) = delete;
    TlmConfig& operator=(const TlmConfig&) = delete;
    virtual ~TlmConfig();

    static std::shared_ptr<TlmConfig> GetInstance();

    // Opens the storages of `directory` ("/etc/tessarow/kv7etlm" when empty). A file that is
    // missing or malformed gives an empty storage and error messages, never a failure.
    TlmStatus Init(const sarvik::PlatformString& directory, std::shared_ptr<sarvik::log::Logger> initLogger);

    // Installs the logger of configuration messages and writes the queued ones through it;
    // returns the previous logger. An empty logger makes messages queue again.
    std::shared_ptr<sarvik::log::Logger> SetLogger(std::shared_ptr<sarvik::log::Logger> logger);

    // The file storage, or, before Init, a new empty memory storage on each call.
    std::shared_ptr<sarvik::config::Storage> GetSettingsStorage();
    std::shared_ptr<sarvik::config::Storage> GetLoggersStorage();
    // The stored storage, possibly empty. The GPO and priority storages are never filled.
    std::shared_ptr<sarvik::config::Storage> GetGpoZuvanSettingsStorage();
    std::shared_ptr<sarvik::config::Storage> GetLocalZuvanSettingsStorage();
    std::shared_ptr<sarvik::config::Storage> GetPriorityZuvanSettingsStorage();
    std::shared_ptr<sarvik::config::Storage> GetBrowserExtensionSettingsStorage();
    std::shared_ptr<sarvik::config::Storage> GetZuvanSettingsStorage();

private:
    struct WatchedStorage {
        std::shared_ptr<sarvik::config::Storage> storage;
        sarvik::SignalConnection connection;
        sarvik::PlatformString path;
    };
    struct QueuedMessage {
        sarvik::log::Level level;
        sarvik::PlatformString text;
    };
    enum class StorageKind { Settings, Loggers };

    // Hands a storage's load messages to the load-message task; weak, as the storage owns it.
    sarvik::config::FileLoadMessagesCallback LoadReporter(sarvik::log::Level level, const sarvik::PlatformString& path);
    std::shared_ptr<sarvik::config::Storage> CreateTomlFileStorage(const sarvik::PlatformString& path);
    std::shared_ptr<sarvik::config::Storage> CreatePlistFileStorage(const sarvik::PlatformString& path);
    void InitSettings();
    void InitLoggers();
    void InitZuvanSettings();
    void InitBrowserExtensionSettings();
    void InitSettingWatch(WatchedStorage& watched, const char* name, StorageKind kind);

    void OnLoadMessages(sarvik::log::Level level, std::vector<sarvik::config::FileLoadMessage> messages,
                        sarvik::PlatformString path);
    void OnStorageEvent(sarvik::config::StorageEvent event, std::shared_ptr<sarvik::config::Storage> storage,
                        sarvik::PlatformString path, std::string name);

    void LogMessage(sarvik::log::Level level, std::string_view utf8Text, const sarvik::PlatformString* file);
    void LogKey(const std::shared_ptr<sarvik::config::Storage>& storage, const sarvik::config::Key& key);
    void LogValue(const std::shared_ptr<sarvik::config::Storage>& storage, const sarvik::config::Key& key,
                  const sarvik::config::Value& value);
    void LogLine(sarvik::log::Level level, const sarvik::PlatformString& text);

    static std::mutex m_mutex;
    static std::shared_ptr<TlmConfig> s_instance;

    WatchedStorage m_settings;
    WatchedStorage m_loggers;
    std::vector<QueuedMessage> m_queue;
    std::shared_ptr<sarvik::log::Logger> m_logger;
    std::shared_ptr<sarvik::log::Logger> m_initLogger;
    WatchedStorage m_gpoZuvanSettings;
    WatchedStorage m_localZuvanSettings;
    WatchedStorage m_priorityZuvanSettings;
    WatchedStorage m_browserExtensionSettings;
    using LoadMessageHandler = void(sarvik::log::Level, std::vector<sarvik::config::FileLoadMessage>,
                                    sarvik::PlatformString);
    using StorageEventHandler = void(sarvik::config::StorageEvent, std::shared_ptr<sarvik::config::Storage>,
                                     sarvik::PlatformString, std::string);
    sarvik::task::WorkTask<LoadMessageHandler> m_loadMessageTask;
    sarvik::task::WorkTask<StorageEventHandler> m_storageEventTask;
};

}  // namespace telemetry
