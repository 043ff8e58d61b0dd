#pragma once
// Presents one configuration file as a read-only storage and keeps it current: the file is
// loaded when the storage is made and, given an executor, reloaded whenever it changes on
// disk. Each successful load swaps in a new read-only snapshot at once; load problems are
// reported on a warnings signal and an errors signal. The formats are the kinds
// (TomlFileStorage, JsonFileStorage, PlistFileStorage), which only supply Load.
//
//   auto settings = OpenTomlFileStorage(dir / "config.ini", onWarnings, onErrors,
//                                       task::GetDefaultExecutor(), "", StorageFlag::ReadOnly);
//   settings->ReadValue(Key("Log/LogLevel", '/'));   // NotFound while the file is missing
//
// Reload outcomes: the file cannot be opened -> the snapshot is dropped (Changed); its content
// is unusable -> errors signal, the last good snapshot stays; success -> new snapshot (Changed),
// then the warnings signal, also with no warnings. Loads may overlap (the first load and one
// started by a change); only the most recently started load that finishes is published, so an
// older result never replaces a newer one. Signals and events are emitted on the loading
// thread (the executor's, after construction) without any lock of the storage held.
// A file storage never writes its file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sarvik/base/Expected.h"
#include "sarvik/base/Signal.h"
#include "sarvik/config/FileLoad.h"
#include "sarvik/config/MutableProxyStorage.h"
#include "sarvik/task/FileWatchTask.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::config {

using FileLoadMessagesCallback = std::function<void(const std::vector<FileLoadMessage>& messages)>;

class FileStorage : public MutableProxyStorage {
public:
    static constexpr std::chrono::milliseconds kWatchRetryDelay{30000};

    ~FileStorage() override;

    // Loads the file again and publishes the result.
    void Reload();
    std::filesystem::path GetPath() const;

    [[nodiscard]] SignalConnection ConnectLoadWarningsEvent(FileLoadMessagesCallback callback);
    [[nodiscard]] SignalConnection ConnectLoadErrorsEvent(FileLoadMessagesCallback callback);

    // Reads and converts the file; touches no member of the storage.
    virtual expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& path) = 0;

protected:
    // Does not load: the kinds call Reload() once they are complete. Empty callbacks and an
    // empty executor are allowed; without an executor the file is not watched.
    FileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings, FileLoadMessagesCallback errors,
                std::shared_ptr<task::TaskExecutor> executor, PlatformString name, const char* defaultName,
                Flags<StorageFlag> flags);

    // Closes the file watch and waits for a reload it is running. Each kind's destructor calls
    // it first, so no reload calls Load on a half-destroyed storage.
    void CloseWatch();

private:
    // Swaps in `snapshot` unless a load started later has already been published.
    bool Publish(std::uint64_t loadNumber, std::shared_ptr<Storage> snapshot);
    bool IsNewest(std::uint64_t loadNumber);

    mutable std::mutex m_mutex;  // guards the path, the watch and the load counter
    std::filesystem::path m_path;
    std::shared_ptr<task::TaskExecutor> m_executor;
    task::FileWatchTask m_watch;
    bool m_watchCreated = false;  // stays set once closed, so a late reload makes no new watch
    std::uint64_t m_loadsStarted = 0;

    std::mutex m_publishMutex;  // guards m_published and orders the snapshot swaps
    std::uint64_t m_published = 0;

    Signal<const std::vector<FileLoadMessage>&> m_warnings;
    Signal<const std::vector<FileLoadMessage>&> m_errors;
    SignalConnection m_warningsConnection;
    SignalConnection m_errorsConnection;
};

}  // namespace sarvik::config
