/*
 * Keeps the last seen value of each watched key and, on a storage event, re-reads them all and
 * emits one list of the differences. The storage's signal drives this through a callback holding a
 * bare pointer to the watcher, so the connection must end before the members go.
 */
#include "sarvik/config/StorageWatcher.h"

namespace sarvik::config {

StorageWatcher::StorageWatcher(ConstructorKey, std::shared_ptr<Storage> storage, std::vector<Key> keys)
    : m_storage(std::move(storage)) {
    auto connected = m_storage->ConnectStorageEvent([this](StorageEvent event) { UnderlyingStorageEvent(event); });
    if (connected)
        m_storageConnection = std::move(connected).value();
    m_watched.reserve(keys.size());
    for (Key& key : keys)
        m_watched.emplace_back(std::move(key), Value());
}

StorageWatcher::~StorageWatcher() {
    // First, so that no event reaches a half-destroyed watcher.
    m_storageConnection.Reset();
}

std::shared_ptr<StorageWatcher> CreateStorageWatcher(std::shared_ptr<Storage> storage, std::vector<Key> keys) {
    return std::make_shared<StorageWatcher>(StorageWatcher::ConstructorKey(), std::move(storage), std::move(keys));
}

expected<SignalConnection, std::error_code> StorageWatcher::ConnectWatchEvent(WatchCallback callback) {
    return m_changed.Connect(std::move(callback));
}

void StorageWatcher::UnderlyingStorageEvent(StorageEvent) {
    WatchedValues changed;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, lastSeen] : m_watched) {
            auto current = m_storage->ReadValue(key);
            // Last seen values start empty, so the first event also reports keys that already had
            // a value before it.
            if (current) {
                if (*current != lastSeen) {
                    lastSeen = std::move(current).value();
                    changed.emplace_back(key, lastSeen);
                }
            } else if (!lastSeen.IsEmpty()) {
                // Any read error counts as the key being gone, and clearing the value keeps later
                // events from reporting that again.
                lastSeen.Clear();
                changed.emplace_back(key, Value());
            }
        }
    }
    if (!changed.empty())
        m_changed.Emit(changed);
}

}  // namespace sarvik::config
