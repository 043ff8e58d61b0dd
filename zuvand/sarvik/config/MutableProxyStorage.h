#pragma once
// A storage that forwards every operation to a current storage which can be replaced at any
// time; subscribers keep one connection across replacements. File storages are built on it:
// each load swaps in a new snapshot.
//
//   proxy->ChangeStorage(CreateMemoryStorage(values, "", StorageFlag::ReadOnly));  // Changed
//   proxy->ReadValue(key);   // answered by the current storage, NotFound without one
//
// Any thread may use it. The lock is held only to copy or swap the current storage pointer;
// forwarded operations run outside it. Subscribers see every event of the current storage and
// one Changed after each ChangeStorage.

#include <memory>
#include <shared_mutex>

#include "sarvik/base/Signal.h"
#include "sarvik/config/Storage.h"

namespace sarvik::config {

class MutableProxyStorage : public Storage {
public:
    ~MutableProxyStorage() override;

    expected<StorageIterator, std::error_code> Iterate(const Key& parent) override;
    expected<Value, std::error_code> ReadValue(const Key& key) override;
    expected<void, std::error_code> WriteValue(const Key& key, const Value& value) override;
    expected<SignalConnection, std::error_code> ConnectStorageEvent(StorageEventCallback callback) override;

    // Makes `storage` (may be empty) the current storage, then emits Changed.
    void ChangeStorage(std::shared_ptr<Storage> storage);

protected:
    // An empty name becomes `defaultName`. Runs ChangeStorage with `initial`.
    MutableProxyStorage(std::shared_ptr<Storage> initial, PlatformString name, const char* defaultName,
                        Flags<StorageFlag> flags);

    // The two halves of ChangeStorage, for kinds that decide under a lock of their own
    // whether to swap, and emit after releasing it.
    void ReplaceStorage(std::shared_ptr<Storage> storage);
    void EmitChanged() const;

private:
    std::shared_ptr<Storage> CurrentStorage() const;

    mutable std::shared_mutex m_mutex;
    std::shared_ptr<Storage> m_storage;
    SignalConnection m_connection;
    Signal<StorageEvent> m_changed;
};

// A proxy over `initial` (may be empty); an empty name becomes "MutableProxyStorage".
std::shared_ptr<MutableProxyStorage> CreateMutableProxyStorage(std::shared_ptr<Storage> initial, PlatformString name,
                                                               Flags<StorageFlag> flags);

}  // namespace sarvik::config
