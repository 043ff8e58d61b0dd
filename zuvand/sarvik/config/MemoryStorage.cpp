/*
 * Keeps entries in a map behind a shared mutex, so reads and iterations can run side by side while
 * a write waits for them. An iteration holds its shared lock until its context is destroyed, so a
 * thread must let go of its iterator before it writes to the same storage.
 */
#include "sarvik/config/MemoryStorage.h"

#include <mutex>

#include "sarvik/config/Error.h"

namespace sarvik::config {

// Walks the map under a shared lock that lives as long as the iteration.
class MemoryStorage::IteratorContext final : public StorageIteratorContext {
public:
    // Members initialise in declaration order: the storage, then the lock on its mutex, then the
    // map positions read under that lock. Destruction runs backwards, so the mutex is unlocked
    // before the storage can go.
    IteratorContext(std::shared_ptr<MemoryStorage> storage, const Key& parent)
        : m_storage(std::move(storage)),
          m_lock(m_storage->m_mutex),
          m_parent(parent),
          m_next(m_storage->m_values.begin()),
          m_end(m_storage->m_values.end()) {}

    expected<std::pair<Key, Value>, std::error_code> ReadNextValue() override {
        while (m_next != m_end) {
            // Moves on before the test, so the next call resumes after the returned entry. Only
            // direct children pass: under Log, Log/Level does but Log/A/B does not.
            const auto entry = m_next++;
            if (m_parent.IsParentKeyOf(entry->first))
                return *entry;
        }
        return unexpected(std::make_error_code(std::errc::result_out_of_range));
    }

private:
    std::shared_ptr<MemoryStorage> m_storage;  // keeps the map and its mutex alive
    std::shared_lock<std::shared_mutex> m_lock;
    Key m_parent;
    ValueMap::const_iterator m_next;
    ValueMap::const_iterator m_end;
};

MemoryStorage::MemoryStorage(ConstructorKey, ValueMap values, PlatformString name, Flags<StorageFlag> flags)
    : Storage(std::move(name), "MemoryStorage", flags), m_values(std::move(values)) {}

std::shared_ptr<MemoryStorage> CreateMemoryStorage(ValueMap values, PlatformString name, Flags<StorageFlag> flags) {
    return std::make_shared<MemoryStorage>(MemoryStorage::ConstructorKey(), std::move(values), std::move(name), flags);
}

expected<StorageIterator, std::error_code> MemoryStorage::Iterate(const Key& parent) {
    auto self = std::static_pointer_cast<MemoryStorage>(shared_from_this());
    return StorageIterator(std::make_unique<IteratorContext>(std::move(self), parent));
}

expected<Value, std::error_code> MemoryStorage::ReadValue(const Key& key) {
    std::shared_lock lock(m_mutex);
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return unexpected(make_error_code(Error::NotFound));
    return found->second;
}

expected<void, std::error_code> MemoryStorage::WriteValue(const Key& key, const Value& value) {
    if (IsReadOnly())
        return unexpected(make_error_code(Error::ReadOnly));
    {
        std::unique_lock lock(m_mutex);
        // The stored copy refers back to this storage weakly; a shared reference inside its own
        // map would keep the storage alive for ever.
        m_values.insert_or_assign(key, Value(value, weak_from_this()));
    }
    // Emitted after the lock is released, so a callback can read the storage without blocking on
    // this write.
    m_changed.Emit(StorageEvent::Changed);
    return {};
}

expected<SignalConnection, std::error_code> MemoryStorage::ConnectStorageEvent(StorageEventCallback callback) {
    return m_changed.Connect(std::move(callback));
}

}  // namespace sarvik::config
