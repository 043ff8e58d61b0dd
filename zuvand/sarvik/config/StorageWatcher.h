#pragma once
// Turns a storage's coarse "something changed" events into the list of watched keys whose
// values really changed, reported once per event with their new values.
//
//   auto watcher = CreateStorageWatcher(options, {Key(tlmLoggerConfig::LogLevel)});
//   auto c = watcher->ConnectWatchEvent([](const std::vector<std::pair<Key, Value>>& changed) {
//       for (const auto& [key, value] : changed) Apply(key, value);   // empty value: gone
//   });
//
// Events arrive on the thread that emits them; a mutex serialises them so each compares with
// the values the one before left. The watch signal is emitted after the mutex is released.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sarvik/base/Signal.h"
#include "sarvik/config/Storage.h"

namespace sarvik::config {

using WatchedValues = std::vector<std::pair<Key, Value>>;
using WatchCallback = std::function<void(const WatchedValues& changed)>;

class StorageWatcher {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    StorageWatcher(ConstructorKey, std::shared_ptr<Storage> storage, std::vector<Key> keys);
    virtual ~StorageWatcher();
    StorageWatcher(const StorageWatcher&) = delete;
    StorageWatcher& operator=(const StorageWatcher&) = delete;

    virtual expected<SignalConnection, std::error_code> ConnectWatchEvent(WatchCallback callback);

    // Re-reads every watched key and reports those that changed; the event value is not used.
    void UnderlyingStorageEvent(StorageEvent event);

private:
    friend std::shared_ptr<StorageWatcher> CreateStorageWatcher(std::shared_ptr<Storage>, std::vector<Key>);

    std::shared_ptr<Storage> m_storage;
    SignalConnection m_storageConnection;
    std::mutex m_mutex;
    WatchedValues m_watched;  // one entry per listed key, in list order; values start empty
    Signal<const WatchedValues&> m_changed;
};

// `storage` must not be null. Nothing is read until the storage's first event.
std::shared_ptr<StorageWatcher> CreateStorageWatcher(std::shared_ptr<Storage> storage, std::vector<Key> keys);

}  // namespace sarvik::config
