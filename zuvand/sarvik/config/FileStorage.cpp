/*
 * Numbers each load of the file and decides whether its result may replace the snapshot being
 * served. Reload takes a number and a copy of the path under m_mutex, runs the format's Load with
 * no lock held, then hands the result to Publish, which has its own mutex. Signals go out after
 * both locks are released, so a callback may call back into the storage.
 */
#include "sarvik/config/FileStorage.h"

#include "sarvik/config/MemoryStorage.h"

namespace sarvik::config {

FileStorage::FileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings, FileLoadMessagesCallback errors,
                         std::shared_ptr<task::TaskExecutor> executor, PlatformString name, const char* defaultName,
                         Flags<StorageFlag> flags)
    : MutableProxyStorage(nullptr, std::move(name), defaultName, flags),
      m_path(std::move(path)),
      m_executor(std::move(executor)) {
    if (warnings)
        m_warningsConnection = m_warnings.Connect(std::move(warnings));
    if (errors)
        m_errorsConnection = m_errors.Connect(std::move(errors));
}

FileStorage::~FileStorage() {
    CloseWatch();
    m_warningsConnection.Reset();
    m_errorsConnection.Reset();
}

void FileStorage::CloseWatch() {
    task::FileWatchTask watch;
    {
        std::lock_guard lock(m_mutex);
        watch = std::move(m_watch);
    }
    // Dropping the handle waits for a running reload, which takes m_mutex: not under it.
}

std::filesystem::path FileStorage::GetPath() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

SignalConnection FileStorage::ConnectLoadWarningsEvent(FileLoadMessagesCallback callback) {
    return m_warnings.Connect(std::move(callback));
}

SignalConnection FileStorage::ConnectLoadErrorsEvent(FileLoadMessagesCallback callback) {
    return m_errors.Connect(std::move(callback));
}

void FileStorage::Reload() {
    std::filesystem::path path;
    std::uint64_t loadNumber = 0;
    {
        std::lock_guard lock(m_mutex);
        path = m_path;
        // The watch is in place before the first load reads the file, so no change is missed.
        if (m_executor && !m_watchCreated) {
            m_watchCreated = true;
            // The callback holds a bare this, so the storage must outlive a running reload;
            // CloseWatch sees to that by waiting.
            m_watch = task::CreateFileWatchTask(
                m_executor, path, [this] { Reload(); }, kWatchRetryDelay);
        }
        loadNumber = ++m_loadsStarted;
    }

    auto loaded = Load(path);
    if (!loaded) {
        if (!loaded.error().IsContentError()) {
            // Having no snapshot is published under a load number too, so an older load that still
            // read the file cannot bring its values back.
            if (Publish(loadNumber, nullptr))
                EmitChanged();
        } else if (IsNewest(loadNumber)) {
            m_errors.Emit(loaded.error().messages);
        }
        return;
    }

    FileLoadResult result = std::move(loaded).value();
    auto snapshot = CreateMemoryStorage(std::move(result.values), PlatformString(), StorageFlag::ReadOnly);
    if (!Publish(loadNumber, std::move(snapshot)))
        return;
    EmitChanged();
    m_warnings.Emit(result.warnings);
}

// The check and the swap share one lock; apart, two loads could both pass and swap in the wrong
// order. If load 2 publishes first, m_published is 2 and load 1 is turned away, since 1 < 2.
bool FileStorage::Publish(std::uint64_t loadNumber, std::shared_ptr<Storage> snapshot) {
    std::lock_guard lock(m_publishMutex);
    if (loadNumber < m_published)
        return false;
    m_published = loadNumber;
    ReplaceStorage(std::move(snapshot));
    return true;
}

// Compares with published loads, not started ones: load 3 still reports its errors while load 4 is
// reading.
bool FileStorage::IsNewest(std::uint64_t loadNumber) {
    std::lock_guard lock(m_publishMutex);
    return loadNumber > m_published;
}

}  // namespace sarvik::config
