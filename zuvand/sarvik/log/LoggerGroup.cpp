/*
 * Keeps a set of loggers supplied with shared sinks and with levels worked out from settings and
 * configuration storages. The level and storage setters, like the storage events, end in
 * ReloadConfig, which copies the settings under m_mutex, reads the storages unlocked, computes a
 * level per member and applies the results under m_applyMutex. AddLogger computes the level of a
 * newcomer by the same CalculateLoggerLevel. Membership is counted inside the logger, while
 * m_loggers holds a single entry for it however often it was added.
 */
#include "sarvik/log/LoggerGroup.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/base/Fatal.h"
#include "sarvik/base/PlatformStringCaseInsensitive.h"

namespace sarvik::log {
namespace {

// A null logger or sink breaks the group's contract: end the process, naming the function and
// the check.
#define LOGGER_GROUP_REQUIRE(function, condition, message) \
    ((condition) ? (void)0                                 \
                 : ::platform::base::fatal(function ": Assertion (" #condition " && \"" message "\") failed."))

struct LevelWord {
    std::string_view word;
    Level level;
};

// No word maps to Disabled, so a storage entry cannot turn a logger off.
constexpr LevelWord kLevelWords[] = {
    {"audit", Level::Audit}, {"panic", Level::Panic},  {"fatal", Level::Panic},   {"error", Level::Error},
    {"warn", Level::Warn},   {"warning", Level::Warn}, {"info", Level::Info},     {"information", Level::Info},
    {"debug", Level::Debug}, {"trace", Level::Trace},  {"verbose", Level::Trace},
};

const PlatformString kDefaultLogLevelKey("DefaultLogLevel");

}  // namespace

// A missing entry, a value that is not a string and an unknown word all give nullopt, so a
// misspelt level acts as if the entry were absent.
std::optional<Level> ReadConfigLogLevel(config::Storage& storage, const PlatformString& name) {
    auto value = storage.ReadValue(config::Key(name, config::Key::kDefaultSeparator));
    if (!value || value->GetType() != config::ValueType::String)
        return std::nullopt;
    const PlatformString& text = value->Get<config::ValueType::String>();
    for (const LevelWord& entry : kLevelWords) {
        if (PlatformStringCaseInsensitiveEquals(text, entry.word))
            return entry.level;
    }
    return std::nullopt;
}

Level CalculateLoggerLevel(Logger& logger, const Level& defaultLevel, const std::optional<Level>& forced,
                           const std::optional<Level>& maximum, config::Storage* loggerStorage) {
    // Returned before the maximum is looked at: forced Trace with maximum Warn gives Trace.
    if (forced)
        return *forced;
    Level level = defaultLevel;
    if (loggerStorage != nullptr && !logger.GetName().empty()) {
        if (auto configured = ReadConfigLogLevel(*loggerStorage, PlatformString(logger.GetName())))
            level = *configured;
    }
    // Larger values are more verbose, so the cap only lowers: with maximum Warn (3), a configured
    // Debug (5) becomes Warn and Error (2) stays.
    if (maximum && level >= *maximum)
        return *maximum;
    return level;
}

// The constructor is public so that make_shared can reach it, but the private key type leaves
// creation to CreateLoggerGroup.
LoggerGroup::LoggerGroup(ConstructorKey, Level defaultLevel, std::vector<std::shared_ptr<Sink>> sinks)
    : m_sinks(std::move(sinks)), m_defaultLevel(defaultLevel) {}

std::shared_ptr<LoggerGroup> CreateLoggerGroup(Level defaultLevel, std::shared_ptr<config::Storage> groupConfigStorage,
                                               std::shared_ptr<config::Storage> loggerConfigStorage,
                                               std::vector<std::shared_ptr<Logger>> loggers,
                                               std::vector<std::shared_ptr<Sink>> sinks) {
    auto group = std::make_shared<LoggerGroup>(LoggerGroup::ConstructorKey(), defaultLevel, std::move(sinks));
    // The storages go in before the loggers, because AddLogger looks up each logger's entry in
    // m_loggerConfig.storage.
    group->UpdateConfigStorage(&LoggerGroup::m_groupConfig, std::move(groupConfigStorage));
    group->UpdateConfigStorage(&LoggerGroup::m_loggerConfig, std::move(loggerConfigStorage));
    for (auto& logger : loggers)
        group->AddLogger(std::move(logger));
    return group;
}

LoggerGroup::~LoggerGroup() {
    UpdateConfigStorage(&LoggerGroup::m_loggerConfig, nullptr);
    UpdateConfigStorage(&LoggerGroup::m_groupConfig, nullptr);
    // Each pass takes off one count, so a logger added three times comes up three times before it
    // leaves the map. The mutex is held only to pick the logger, since RemoveLogger locks it
    // again.
    while (true) {
        std::shared_ptr<Logger> first;
        {
            std::lock_guard lock(m_mutex);
            if (m_loggers.empty())
                break;
            first = m_loggers.begin()->second;
        }
        RemoveLogger(std::move(first));
    }
}

// The member pointer selects m_groupConfig or m_loggerConfig. A null storage makes no new
// connection and so detaches the role.
void LoggerGroup::UpdateConfigStorage(StorageRole LoggerGroup::*role, std::shared_ptr<config::Storage> storage) {
    SignalConnection connection;
    if (storage) {
        // The destructor disconnects first, and a disconnection waits for a running callback.
        auto connected = storage->ConnectStorageEvent([this](config::StorageEvent) { ReloadConfig(); });
        // If connecting fails, the storage is still attached and read on reloads, but its events
        // do not trigger any.
        if (connected)
            connection = std::move(connected).value();
    }
    {
        std::lock_guard lock(m_mutex);
        std::swap((this->*role).connection, connection);
        (this->*role).storage = std::move(storage);
    }
    // The replaced connection's callback takes the mutex: disconnect without it.
    connection.Reset();
}

// The caller must hold m_mutex. The search compares objects rather than names, because the
// multimap may hold different loggers of one name.
bool LoggerGroup::HasLoggerLocked(const Logger* logger) const {
    for (const auto& [name, member] : m_loggers)
        if (member.get() == logger)
            return true;
    return false;
}

bool LoggerGroup::HasLogger(std::shared_ptr<Logger> logger) const {
    LOGGER_GROUP_REQUIRE("HasLogger", logger != nullptr, "logger must not be nullptr");
    std::lock_guard lock(m_mutex);
    return HasLoggerLocked(logger.get());
}

// The returned copy shares ownership, so callers can use the loggers without the mutex even if one
// is removed meanwhile.
std::vector<std::shared_ptr<Logger>> LoggerGroup::GetLoggers() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Logger>> loggers;
    loggers.reserve(m_loggers.size());
    for (const auto& [name, logger] : m_loggers)
        loggers.push_back(logger);
    return loggers;
}

void LoggerGroup::AddLogger(std::shared_ptr<Logger> logger) {
    LOGGER_GROUP_REQUIRE("HasLogger", logger != nullptr, "logger must not be nullptr");
    // The increment is also the claim: it returns the old count, and only the caller that sees 0
    // goes on to insert the logger. Any other count means the logger already belongs somewhere; if
    // that is this group, the extra count is kept and nothing else changes.
    if (logger->IncrementGroupMembership() != 0) {
        std::lock_guard lock(m_mutex);
        if (HasLoggerLocked(logger.get()))
            return;
        // Undoes the increment, so the owning group's count still matches its own additions.
        logger->DecrementGroupMembership();
        throw std::logic_error("AddLogger called with a logger which is member of another group");
    }
    Level defaultLevel;
    std::optional<Level> forced;
    std::optional<Level> maximum;
    std::shared_ptr<config::Storage> loggerStorage;
    {
        std::lock_guard lock(m_mutex);
        defaultLevel = m_defaultLevel;
        forced = m_forcedLevel;
        maximum = m_maxLevel;
        loggerStorage = m_loggerConfig.storage;
    }
    // Set before the group's sinks are attached, so the first record they get from this logger has
    // already been filtered by the computed level.
    logger->SetLevel(CalculateLoggerLevel(*logger, defaultLevel, forced, maximum, loggerStorage.get()));
    {
        std::lock_guard lock(m_mutex);
        m_loggers.emplace(logger->GetName(), logger);
    }
    // Sinks are read after the logger is in m_loggers, while AddSink stores its sink before
    // listing the loggers. Whichever runs first, a sink added at the same time reaches this
    // logger, and Logger::AddSink ignores the second offer.
    for (const auto& sink : GetSinks())
        logger->AddSink(sink);
}

void LoggerGroup::RemoveLogger(std::shared_ptr<Logger> logger) {
    LOGGER_GROUP_REQUIRE("HasLogger", logger != nullptr, "logger must not be nullptr");
    {
        std::lock_guard lock(m_mutex);
        if (!HasLoggerLocked(logger.get()))
            throw std::logic_error("RemoveLogger called with a logger which is not a member of group");
    }
    // The old count is returned: for a logger added twice, the first removal sees 2 and leaves it
    // in the group, the second sees 1 and takes it out.
    if (logger->DecrementGroupMembership() != 1)
        return;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_loggers, [&logger](const auto& entry) { return entry.second == logger; });
    }
    // Sinks are matched by object, so one that was also attached to the logger directly goes too.
    for (const auto& sink : GetSinks())
        logger->RemoveSink(sink);
}

void LoggerGroup::AddSink(std::shared_ptr<Sink> sink) {
    LOGGER_GROUP_REQUIRE("AddSink", sink != nullptr, "sink must not be nullptr");
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
            m_sinks.push_back(sink);
    }
    // A member that had lost this sink through its own RemoveSink gets it back here.
    for (const auto& logger : GetLoggers())
        logger->AddSink(sink);
}

void LoggerGroup::RemoveSink(std::shared_ptr<Sink> sink) {
    {
        // Taken off the group's list first, so that loggers joining later no longer receive it.
        std::lock_guard lock(m_mutex);
        std::erase(m_sinks, sink);
    }
    for (const auto& logger : GetLoggers())
        logger->RemoveSink(sink);
}

std::vector<std::shared_ptr<Sink>> LoggerGroup::GetSinks() const {
    std::lock_guard lock(m_mutex);
    return m_sinks;
}

// Acts as a fallback: when the group storage has a valid "DefaultLogLevel", the applied reload
// replaces this value with the configured one.
void LoggerGroup::SetDefaultLogLevel(Level level) {
    {
        std::lock_guard lock(m_mutex);
        m_defaultLevel = level;
    }
    ReloadConfig();
}

// Passing nullopt lifts the override, and the reload returns the members to their computed levels.
void LoggerGroup::SetForcedLogLevel(std::optional<Level> level) {
    {
        std::lock_guard lock(m_mutex);
        m_forcedLevel = level;
    }
    ReloadConfig();
}

void LoggerGroup::SetMaxLogLevel(std::optional<Level> level) {
    {
        std::lock_guard lock(m_mutex);
        m_maxLevel = level;
    }
    ReloadConfig();
}

Level LoggerGroup::GetDefaultLogLevel() const {
    std::lock_guard lock(m_mutex);
    return m_defaultLevel;
}

std::optional<Level> LoggerGroup::GetForcedLogLevel() const {
    std::lock_guard lock(m_mutex);
    return m_forcedLevel;
}

std::optional<Level> LoggerGroup::GetMaxLogLevel() const {
    std::lock_guard lock(m_mutex);
    return m_maxLevel;
}

void LoggerGroup::SetGroupConfigStorage(std::shared_ptr<config::Storage> storage) {
    // After a detach, m_defaultLevel keeps the last default that was read from the old storage.
    UpdateConfigStorage(&LoggerGroup::m_groupConfig, std::move(storage));
    ReloadConfig();
}

void LoggerGroup::SetLoggerConfigStorage(std::shared_ptr<config::Storage> storage) {
    UpdateConfigStorage(&LoggerGroup::m_loggerConfig, std::move(storage));
    // With null, the reload finds no per-logger entries, so members fall back to the default
    // level, still subject to the forced level and the maximum.
    ReloadConfig();
}

std::shared_ptr<config::Storage> LoggerGroup::GetGroupConfigStorage() const {
    std::lock_guard lock(m_mutex);
    return m_groupConfig.storage;
}

std::shared_ptr<config::Storage> LoggerGroup::GetLoggerConfigStorage() const {
    std::lock_guard lock(m_mutex);
    return m_loggerConfig.storage;
}

void LoggerGroup::ReloadConfig() {
    std::uint64_t reloadNumber = 0;
    std::shared_ptr<config::Storage> groupStorage;
    {
        std::lock_guard lock(m_mutex);
        // Numbered in the same locked step that copies the storage pointer, so a higher number
        // never goes with an older pointer.
        reloadNumber = ++m_reloadsStarted;
        groupStorage = m_groupConfig.storage;
    }
    bool hasConfiguredDefault = false;
    Level configuredDefault = Level::Info;
    if (groupStorage) {
        if (auto read = ReadConfigLogLevel(*groupStorage, kDefaultLogLevelKey)) {
            hasConfiguredDefault = true;
            configuredDefault = *read;
        }
    }

    Level defaultLevel;
    std::optional<Level> forced;
    std::optional<Level> maximum;
    std::shared_ptr<config::Storage> loggerStorage;
    {
        std::lock_guard lock(m_mutex);
        defaultLevel = hasConfiguredDefault ? configuredDefault : m_defaultLevel;
        forced = m_forcedLevel;
        maximum = m_maxLevel;
        loggerStorage = m_loggerConfig.storage;
    }

    // levels[i] belongs to members[i]; both come from this one copy, so later changes to the group
    // cannot shift the pairing.
    const auto members = GetLoggers();
    std::vector<Level> levels;
    levels.reserve(members.size());
    for (const auto& logger : members)
        levels.push_back(CalculateLoggerLevel(*logger, defaultLevel, forced, maximum, loggerStorage.get()));

    // A reload that started later has read newer configuration: its levels stand.
    std::lock_guard apply(m_applyMutex);
    // If reloads 4 and 5 overlap and 5 applies first, 4 finds 4 < 5 and drops its results. If 4
    // comes first, it applies and 5 then overwrites it.
    if (reloadNumber < m_reloadApplied)
        return;
    m_reloadApplied = reloadNumber;
    if (hasConfiguredDefault) {
        // m_mutex is taken inside m_applyMutex; taking them in the opposite order elsewhere could
        // deadlock. The default is stored only past the number check, so an outdated reload cannot
        // put back an old one.
        std::lock_guard lock(m_mutex);
        m_defaultLevel = configuredDefault;
    }
    // m_applyMutex is still held, so two reloads cannot leave the members with a mixture of their
    // levels.
    for (std::size_t i = 0; i < members.size(); ++i)
        members[i]->SetLevel(levels[i]);
}

}  // namespace sarvik::log
