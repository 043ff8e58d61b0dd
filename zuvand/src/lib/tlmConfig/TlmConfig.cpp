/*
 * Opens the service's configuration files as read-only storages, hands them out to callers and
 * logs their contents when they are loaded and when they change. Init opens the storages and
 * connects a watch to each. Load messages and change events arrive through callbacks that only
 * submit work to two tasks on the TlmTask executor; the handlers there take m_mutex and log. Until
 * SetLogger supplies a logger, lines wait in m_queue. One static mutex guards the instance and its
 * members, so private helpers run with it already held.
 */
#include "src/lib/tlmConfig/TlmConfig.h"

#include <filesystem>

#include <fmt/format.h>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/config/PlistFileStorage.h"
#include "sarvik/config/TomlFileStorage.h"
#include "src/lib/tlmTask/TlmTask.h"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using sarvik::config::Key;
using sarvik::config::Storage;
using sarvik::config::StorageEvent;
using sarvik::config::Value;
using sarvik::config::ValueType;
using sarvik::log::Level;

// Used when Init gets an empty directory. Init also compares with it to choose the folder of the
// browser extension's property list.
const sarvik::PlatformString kDefaultDirectory = "/etc/tessarow/kv7etlm";
const sarvik::PlatformString kManagedPreferences = "/Library/Managed Preferences";
constexpr const char* kBrowserExtensionPlist = "com.quorvant.zuvan.BrowserExtension.plist";

constexpr const char* kSettingsName = "Settings";
constexpr const char* kLoggersName = "Loggers";
constexpr const char* kLocalZuvanSettingsName = "Local zuvan settings";
constexpr const char* kBrowserExtensionSettingsName = "Browser extension settings";

// The storages' own event for a file that went away.
constexpr int kStorageLost = 1;

// Join("/etc/tessarow/kv7etlm", "config", "config.ini") gives
// "/etc/tessarow/kv7etlm/config/config.ini"; without a second part the path ends after the first.
sarvik::PlatformString Join(const sarvik::PlatformString& folder, const char* first, const char* second = nullptr) {
    fs::path path = fs::path(std::string(folder)) / first;
    if (second != nullptr)
        path /= second;
    return sarvik::PlatformString(path.string());
}

// The empty path stands for the top of a storage, where LogKey starts to walk it.
const Key kRootKey("", '/');

}  // namespace

// Not recursive: a method that holds it must not call another that locks it, such as the public
// getters.
std::mutex TlmConfig::m_mutex;
std::shared_ptr<TlmConfig> TlmConfig::s_instance;

// Both tasks call back through a plain this, so the destructor has to finish them before the
// members go. The callbacks given to the storages hold weak pointers instead, which work only when
// the object is owned by a shared_ptr, as GetInstance makes it.
TlmConfig::TlmConfig(ConstructorKey)
    : m_loadMessageTask(sarvik::task::CreateWorkTask<LoadMessageHandler>(
          TlmTask::GetExecutor(),
          [this](Level level, std::vector<sarvik::config::FileLoadMessage> messages, sarvik::PlatformString path) {
              OnLoadMessages(level, std::move(messages), std::move(path));
          })),
      m_storageEventTask(sarvik::task::CreateWorkTask<StorageEventHandler>(
          TlmTask::GetExecutor(),
          [this](StorageEvent event, std::shared_ptr<Storage> storage, sarvik::PlatformString path, std::string name) {
              OnStorageEvent(event, std::move(storage), std::move(path), std::move(name));
          })) {}

// By now the weak pointers in the storage callbacks no longer lock, so no callback can submit new
// work while the tasks are wound up. The tasks come first because their handlers use the members.
TlmConfig::~TlmConfig() {
    m_loadMessageTask.Sync();
    m_loadMessageTask.Reset();
    m_storageEventTask.Sync();
    m_storageEventTask.Reset();
    for (WatchedStorage* watched : {&m_settings, &m_loggers, &m_gpoZuvanSettings, &m_localZuvanSettings,
                                    &m_priorityZuvanSettings, &m_browserExtensionSettings}) {
        watched->connection.Reset();
    }
}

// Creates the object on the first call and returns that same one afterwards; the lock keeps two
// first callers from creating two.
std::shared_ptr<TlmConfig> TlmConfig::GetInstance() {
    std::lock_guard lock(m_mutex);
    if (!s_instance)
        s_instance = std::make_shared<TlmConfig>(ConstructorKey{});
    return s_instance;
}

// Holds m_mutex to the end, so handlers of events that arrive meanwhile wait until the storages
// are set up. For each file the path comes first, then the storage opened from it, then the watch
// that needs both.
TlmStatus TlmConfig::Init(const sarvik::PlatformString& directory, std::shared_ptr<sarvik::log::Logger> initLogger) {
    std::lock_guard lock(m_mutex);
    // Set before the watches, since InitSettingWatch reports a failed watch to it. It may be null.
    m_initLogger = std::move(initLogger);
    const sarvik::PlatformString& inEffect = directory.empty() ? kDefaultDirectory : directory;

    m_settings.path = Join(inEffect, "config", "config.ini");
    m_loggers.path = Join(inEffect, "config", "loggers.ini");
    m_localZuvanSettings.path = Join(inEffect, "zuvan", "zuvan.ini");

    m_settings.storage = CreateTomlFileStorage(m_settings.path);
    InitSettings();
    m_loggers.storage = CreateTomlFileStorage(m_loggers.path);
    InitLoggers();
    m_localZuvanSettings.storage = CreateTomlFileStorage(m_localZuvanSettings.path);
    InitZuvanSettings();

    // Only the service's own directory takes the managed property list of the system.
    const sarvik::PlatformString& plistFolder = inEffect == kDefaultDirectory ? kManagedPreferences : inEffect;
    // An empty directory and the default one passed by name both lead to "/Library/Managed
    // Preferences"; with "/tmp/t" the list is looked for directly in "/tmp/t".
    m_browserExtensionSettings.path = Join(plistFolder, kBrowserExtensionPlist);
    m_browserExtensionSettings.storage = CreatePlistFileStorage(m_browserExtensionSettings.path);
    InitBrowserExtensionSettings();
    return TlmStatus::Success;
}

// Binds level and path into a callback, as the messages themselves come without them. The work
// goes to a task and is not done here, because OnLoadMessages locks m_mutex, which Init holds
// while it opens the files. Once the object is gone, the messages are dropped.
sarvik::config::FileLoadMessagesCallback TlmConfig::LoadReporter(Level level, const sarvik::PlatformString& path) {
    return [self = weak_from_this(), path, level](const std::vector<sarvik::config::FileLoadMessage>& messages) {
        if (auto config = self.lock())
            config->m_loadMessageTask.Submit(level, messages, path);
    };
}

std::shared_ptr<Storage> TlmConfig::CreateTomlFileStorage(const sarvik::PlatformString& path) {
    return sarvik::config::OpenTomlFileStorage(std::string(path), LoadReporter(Level::Warn, path),
                                               LoadReporter(Level::Error, path), TlmTask::GetExecutor(), "",
                                               sarvik::config::StorageFlag::ReadOnly);
}

std::shared_ptr<Storage> TlmConfig::CreatePlistFileStorage(const sarvik::PlatformString& path) {
    return sarvik::config::OpenPlistFileStorage(std::string(path), LoadReporter(Level::Warn, path),
                                                LoadReporter(Level::Error, path), TlmTask::GetExecutor(), "",
                                                sarvik::config::StorageFlag::ReadOnly);
}

void TlmConfig::InitSettings() {
    InitSettingWatch(m_settings, kSettingsName, StorageKind::Settings);
}
void TlmConfig::InitLoggers() {
    InitSettingWatch(m_loggers, kLoggersName, StorageKind::Loggers);
}
void TlmConfig::InitZuvanSettings() {
    InitSettingWatch(m_localZuvanSettings, kLocalZuvanSettingsName, StorageKind::Settings);
}
// The kind only selects the wording in InitSettingWatch, so this file too is announced as
// "Settings config loaded" and the path in the line tells it apart. The name is what later events
// are logged under.
void TlmConfig::InitBrowserExtensionSettings() {
    InitSettingWatch(m_browserExtensionSettings, kBrowserExtensionSettingsName, StorageKind::Settings);
}

// Needs the path and storage of `watched` to be set and m_mutex to be held. A watch that cannot be
// connected is no failure of Init: the contents are still logged and the storage stays in use, but
// its changes go unreported.
void TlmConfig::InitSettingWatch(WatchedStorage& watched, const char* name, StorageKind kind) {
    std::weak_ptr<TlmConfig> self = weak_from_this();
    // Weak: the storage owns this callback, and must not own itself through it.
    std::weak_ptr<Storage> storage = watched.storage;
    auto connection = watched.storage->ConnectStorageEvent(
        [self, storage, path = watched.path, name = std::string(name)](StorageEvent event) {
            // The storage is locked only now and may be null by then; OnStorageEvent checks for
            // that.
            if (auto config = self.lock())
                config->m_storageEventTask.Submit(event, storage.lock(), path, name);
        });
    if (connection) {
        watched.connection = std::move(*connection);
    } else {
        const char* text =
            kind == StorageKind::Loggers ? "Failed to watch loggers conifg" : "Failed to watch settings conifg";
        // LogMessage may only queue the text while no logger is set, so the logger given to Init
        // is told directly as well.
        if (m_initLogger)
            m_initLogger->Error(sarvik::SourceLocation::Current(), "{}", text);
        LogMessage(Level::Error, text, &watched.path);
    }
    LogMessage(Level::Info, kind == StorageKind::Loggers ? "Loggers config loaded" : "Settings config loaded",
               &watched.path);
    LogKey(watched.storage, kRootKey);
}

void TlmConfig::OnLoadMessages(Level level, std::vector<sarvik::config::FileLoadMessage> messages,
                               sarvik::PlatformString path) {
    std::lock_guard lock(m_mutex);
    for (const sarvik::config::FileLoadMessage& message : messages)
        LogMessage(level, message.text, &path);
}

// Handles an event on the executor. A lost file is logged as an error and its contents are not
// listed; any other event counts as a reload and lists the contents again.
void TlmConfig::OnStorageEvent(StorageEvent event, std::shared_ptr<Storage> storage, sarvik::PlatformString path,
                               std::string name) {
    std::lock_guard lock(m_mutex);
    if (static_cast<int>(event) == kStorageLost) {
        LogMessage(Level::Error, fmt::format("{} config lost", name), &path);
        return;
    }
    LogMessage(Level::Info, fmt::format("{} config re-loaded", name), &path);
    if (storage)
        LogKey(storage, kRootKey);
}

// The caller holds m_mutex. Text that cannot be converted from UTF-8 is dropped without a line.
void TlmConfig::LogMessage(Level level, std::string_view utf8Text, const sarvik::PlatformString* file) {
    auto text = sarvik::PlatformString::FromUtf8(utf8Text, sarvik::ConvertStringMode::Transliterate);
    if (!text)
        return;
    if (!m_logger) {
        // Queued at any level, as there is no logger yet to ask. The path is already worked into
        // the text, so an entry needs just its level and text.
        m_queue.push_back({level, file ? sarvik::PlatformString(fmt::format("{}, file: {}", *text, *file)) : *text});
        return;
    }
    if (!m_logger->ShouldLog(level))
        return;
    if (file) {
        m_logger->Log(level, "{}, file: {}", *text, *file);
    } else {
        m_logger->Log(level, "{}", *text);
    }
}

// Walks the tree together with LogValue, which calls back here for each nested key. With a logger
// that does not take debug lines the walk is skipped at once; without a logger it goes on, so that
// the lines are queued for a later one. A key that cannot be iterated is passed over.
void TlmConfig::LogKey(const std::shared_ptr<Storage>& storage, const Key& key) {
    if (m_logger && !m_logger->ShouldLog(Level::Debug))
        return;
    auto entries = storage->Iterate(key);
    if (!entries)
        return;
    // `entry` is itself the iterator, moved along in place until it equals the storage's end.
    for (auto& entry = *entries; entry != storage->end(); ++entry)
        LogValue(storage, entry->first, entry->second);
}

void TlmConfig::LogValue(const std::shared_ptr<Storage>& storage, const Key& key, const Value& value) {
    switch (value.GetType()) {
        case ValueType::Empty:
            LogLine(Level::Debug, fmt::format("  {} = <empty>", key.GetPath()));
            return;
        case ValueType::Array:
            if (auto elements = value.ToArray()) {
                // Each element is logged under the key of the array: [1, 2] at key p gives "  p =
                // 1" and "  p = 2", and an empty array gives no line.
                for (const Value& element : *elements)
                    LogValue(storage, key, element);
            }
            return;
        case ValueType::Key:
            // A nested key gets no line of its own, only its values do.
            if (auto child = value.ToKey())
                LogKey(storage, *child);
            return;
        default:
            if (auto text = value.ToString())
                LogLine(Level::Debug, fmt::format("  {} = {}", key.GetPath(), *text));
            return;
    }
}

// Does not ask ShouldLog, since LogKey has done so before the walk began.
void TlmConfig::LogLine(Level level, const sarvik::PlatformString& text) {
    if (m_logger) {
        m_logger->Log(level, "{}", text);
    } else {
        m_queue.push_back({level, text});
    }
}

// Takes over the logger and returns the one before it, which may be null. A new logger first
// receives the queued lines in the order they came, each at its own level. Passing null turns
// logging back to queueing.
std::shared_ptr<sarvik::log::Logger> TlmConfig::SetLogger(std::shared_ptr<sarvik::log::Logger> logger) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<sarvik::log::Logger> previous = std::move(m_logger);
    m_logger = std::move(logger);
    if (m_logger) {
        // The text goes in as an argument and not as the format, so braces in a configuration
        // value do no harm.
        for (const QueuedMessage& message : m_queue)
            m_logger->Log(message.level, "{}", message.text);
        // Emptied so that a logger set later does not get the same lines again.
        m_queue.clear();
    }
    return previous;
}

// Does not return null: before Init the caller gets an empty memory storage, a new one on each
// call, which does not turn into the real one later. Callers that ask early must ask again after
// Init.
std::shared_ptr<Storage> TlmConfig::GetSettingsStorage() {
    std::lock_guard lock(m_mutex);
    if (m_settings.storage)
        return m_settings.storage;
    return sarvik::config::CreateMemoryStorage({}, "", {});
}

std::shared_ptr<Storage> TlmConfig::GetLoggersStorage() {
    std::lock_guard lock(m_mutex);
    if (m_loggers.storage)
        return m_loggers.storage;
    return sarvik::config::CreateMemoryStorage({}, "", {});
}

std::shared_ptr<Storage> TlmConfig::GetGpoZuvanSettingsStorage() {
    std::lock_guard lock(m_mutex);
    return m_gpoZuvanSettings.storage;
}

// Unlike GetSettingsStorage it has no substitute, so the result is null before Init and callers
// must check it.
std::shared_ptr<Storage> TlmConfig::GetLocalZuvanSettingsStorage() {
    std::lock_guard lock(m_mutex);
    return m_localZuvanSettings.storage;
}

std::shared_ptr<Storage> TlmConfig::GetPriorityZuvanSettingsStorage() {
    std::lock_guard lock(m_mutex);
    return m_priorityZuvanSettings.storage;
}

// Null before Init, as with the local settings.
std::shared_ptr<Storage> TlmConfig::GetBrowserExtensionSettingsStorage() {
    std::lock_guard lock(m_mutex);
    return m_browserExtensionSettings.storage;
}

// Takes no lock of its own, because the getter it calls locks m_mutex and a second lock on the
// same thread would hang.
std::shared_ptr<Storage> TlmConfig::GetZuvanSettingsStorage() {
    return GetLocalZuvanSettingsStorage();
}

}  // namespace telemetry
