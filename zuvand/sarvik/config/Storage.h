#pragma once
// The one interface through which every component reads, writes, enumerates and watches
// configuration. Kinds: MemoryStorage, MutableProxyStorage and its FileStorage kinds,
// OptionStorage. A kind leaves out what it does not support; the base answers
// Error::UnsupportedStorageOperation.
//
//   auto level = storage->ReadValue(Key("Log/Level", '/'));
//   if (level) Apply(level->ToString());
//   auto connection = storage->ConnectStorageEvent([](StorageEvent) { /* re-read */ });
//
// Storages are made only by factory functions and always owned by std::shared_ptr. Every kind
// may be used from any thread; events are emitted on the thread that changed the storage,
// without the storage's lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include "sarvik/base/Expected.h"
#include "sarvik/base/Flags.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/Key.h"
#include "sarvik/config/StorageIterator.h"
#include "sarvik/config/Value.h"

namespace sarvik::config {

enum class StorageFlag : std::uint32_t {
    ReadOnly = 1,
};

enum class StorageEvent : std::int32_t {
    // The contents may have changed: a value was written, or the storage behind a proxy was
    // replaced or reloaded. Receivers re-read what they need.
    Changed = 2,
};

using StorageEventCallback = std::function<void(StorageEvent)>;

class Storage : public std::enable_shared_from_this<Storage> {
public:
    virtual ~Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // An iterator standing on the first entry under `parent`, or equal to end().
    virtual expected<StorageIterator, std::error_code> Iterate(const Key& parent);
    virtual expected<Value, std::error_code> ReadValue(const Key& key);
    virtual expected<void, std::error_code> WriteValue(const Key& key, const Value& value);
    virtual expected<SignalConnection, std::error_code> ConnectStorageEvent(StorageEventCallback callback);

    const PlatformString& GetName() const noexcept { return m_name; }
    Flags<StorageFlag> GetFlags() const noexcept { return m_flags; }
    bool IsReadOnly() const noexcept { return m_flags.Test(StorageFlag::ReadOnly); }
    StorageIterator end() const { return StorageIterator(); }

protected:
    // An empty name is replaced by `defaultName`, the kind's class name.
    Storage(PlatformString name, const char* defaultName, Flags<StorageFlag> flags);

private:
    PlatformString m_name;
    Flags<StorageFlag> m_flags;
};

}  // namespace sarvik::config
