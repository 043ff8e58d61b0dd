#pragma once
// The process's loggers as one group: every member gets the group's sinks, and its level is
// computed from the group's default level, an optional forced level, an optional maximum and a
// per-logger entry in a configuration storage. The group follows its storages' events, so an
// edit of the logging configuration takes effect without a restart.
//
//   auto group = CreateLoggerGroup(Level::Info, loggersStorage, loggersStorage, {}, {fileSink});
//   group->AddLogger(s_logger);              // gets fileSink and its configured level
//   // loggers.ini:  DefaultLogLevel = "warning"   "telemetry::AclMgr" = "debug"
//
// Level entries are words compared without regard to case: audit, panic or fatal, error, warn
// or warning, info or information, debug, trace or verbose. A forced level overrides
// everything; a maximum caps every other level.
//
// Any thread may use a group. Its mutex guards only short copies of its fields: no lock of the
// group is held while a storage is read, a logger or sink is called, or a storage connection is
// disconnected. Reloads may run at once on several threads (setters and storage events); each
// takes a number when it starts and a reload's levels are applied only when no reload that
// started later has applied its own, so the levels always follow the newest configuration.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/base/PlatformString.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/Level.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/Sink.h"

namespace sarvik::log {

class LoggerGroup {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    LoggerGroup(ConstructorKey, Level defaultLevel, std::vector<std::shared_ptr<Sink>> sinks);
    ~LoggerGroup();
    LoggerGroup(const LoggerGroup&) = delete;
    LoggerGroup& operator=(const LoggerGroup&) = delete;

    // A logger already in this group is counted once more. Throws std::logic_error "AddLogger
    // called with a logger which is member of another group". The logger must not be null.
    void AddLogger(std::shared_ptr<Logger> logger);
    // The logger leaves when its count returns to 0, losing the group's sinks and keeping its
    // level. Throws std::logic_error "RemoveLogger called with a logger which is not a member of
    // group".
    void RemoveLogger(std::shared_ptr<Logger> logger);
    bool HasLogger(std::shared_ptr<Logger> logger) const;
    // The members in name order (byte-wise), loggers of one name in the order they were added.
    std::vector<std::shared_ptr<Logger>> GetLoggers() const;

    // Offered to every member, also when the group already has it. The sink must not be null.
    void AddSink(std::shared_ptr<Sink> sink);
    void RemoveSink(std::shared_ptr<Sink> sink);
    std::vector<std::shared_ptr<Sink>> GetSinks() const;

    void SetDefaultLogLevel(Level level);
    void SetForcedLogLevel(std::optional<Level> level);
    void SetMaxLogLevel(std::optional<Level> level);
    Level GetDefaultLogLevel() const;
    std::optional<Level> GetForcedLogLevel() const;
    std::optional<Level> GetMaxLogLevel() const;

    // Holds "DefaultLogLevel"; null detaches.
    void SetGroupConfigStorage(std::shared_ptr<config::Storage> storage);
    // Holds one level entry per logger name; null detaches.
    void SetLoggerConfigStorage(std::shared_ptr<config::Storage> storage);
    std::shared_ptr<config::Storage> GetGroupConfigStorage() const;
    std::shared_ptr<config::Storage> GetLoggerConfigStorage() const;

    // Re-reads "DefaultLogLevel" and recomputes every member's level.
    void ReloadConfig();

private:
    friend std::shared_ptr<LoggerGroup> CreateLoggerGroup(Level, std::shared_ptr<config::Storage>,
                                                          std::shared_ptr<config::Storage>,
                                                          std::vector<std::shared_ptr<Logger>>,
                                                          std::vector<std::shared_ptr<Sink>>);

    struct StorageRole {
        std::shared_ptr<config::Storage> storage;
        SignalConnection connection;
    };

    // Attaches a storage to one role without reloading.
    void UpdateConfigStorage(StorageRole LoggerGroup::*role, std::shared_ptr<config::Storage> storage);
    bool HasLoggerLocked(const Logger* logger) const;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Sink>> m_sinks;
    std::multimap<std::string, std::shared_ptr<Logger>> m_loggers;
    Level m_defaultLevel;
    std::optional<Level> m_forcedLevel;
    std::optional<Level> m_maxLevel;
    StorageRole m_groupConfig;
    StorageRole m_loggerConfig;
    std::uint64_t m_reloadsStarted = 0;  // guarded by m_mutex

    std::mutex m_applyMutex;  // orders the application of reload results
    std::uint64_t m_reloadApplied = 0;
};

std::shared_ptr<LoggerGroup> CreateLoggerGroup(Level defaultLevel, std::shared_ptr<config::Storage> groupConfigStorage,
                                               std::shared_ptr<config::Storage> loggerConfigStorage,
                                               std::vector<std::shared_ptr<Logger>> loggers,
                                               std::vector<std::shared_ptr<Sink>> sinks);

// The level a level entry of `storage` gives for `name`, or none.
std::optional<Level> ReadConfigLogLevel(config::Storage& storage, const PlatformString& name);

// The level of `logger`: the forced one; else its entry in `loggerStorage` (may be null) or the
// default, capped at the maximum.
Level CalculateLoggerLevel(Logger& logger, const Level& defaultLevel, const std::optional<Level>& forced,
                           const std::optional<Level>& maximum, config::Storage* loggerStorage);

}  // namespace sarvik::log
