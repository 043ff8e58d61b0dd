#pragma once
// A storage that keeps its entries in memory. File storages publish each loaded file as a
// read-only MemoryStorage snapshot; tests and components use writable ones directly.
//
//   auto storage = CreateMemoryStorage({{Key("Log/Level", '/'), Value("debug")}}, "Settings", {});
//   storage->WriteValue(Key("log/level", '/'), Value("info"));   // replaces the same entry
//   for (auto it = storage->Iterate(Key("Log", '/')).value(); it != storage->end(); ++it) ...
//
// Any thread may use it. A shared mutex guards the map: reads and iterators hold it shared,
// writes exclusively, so a thread must not write while it holds an unfinished iterator of the
// same storage. Changed is emitted after the lock is released, on the writing thread.

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "sarvik/base/Signal.h"
#include "sarvik/config/Storage.h"

namespace sarvik::config {

using ValueMap = std::unordered_map<Key, Value>;

class MemoryStorage final : public Storage {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    MemoryStorage(ConstructorKey, ValueMap values, PlatformString name, Flags<StorageFlag> flags);

    // Yields the direct children of `parent` in the map's (unspecified) order.
    expected<StorageIterator, std::error_code> Iterate(const Key& parent) override;
    expected<Value, std::error_code> ReadValue(const Key& key) override;
    // Stores a copy whose source is this storage; an equal key keeps its first spelling.
    expected<void, std::error_code> WriteValue(const Key& key, const Value& value) override;
    expected<SignalConnection, std::error_code> ConnectStorageEvent(StorageEventCallback callback) override;

private:
    class IteratorContext;
    friend std::shared_ptr<MemoryStorage> CreateMemoryStorage(ValueMap, PlatformString, Flags<StorageFlag>);

    std::shared_mutex m_mutex;
    ValueMap m_values;
    Signal<StorageEvent> m_changed;
};

// An empty name becomes "MemoryStorage".
std::shared_ptr<MemoryStorage> CreateMemoryStorage(ValueMap values, PlatformString name, Flags<StorageFlag> flags);

}  // namespace sarvik::config
