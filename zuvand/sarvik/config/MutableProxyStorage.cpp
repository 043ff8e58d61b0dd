/*
 * Forwards reads, writes and iteration to a current storage that can be swapped while other
 * threads use it. Each of these operations takes its own reference from CurrentStorage, so a swap
 * on another thread cannot destroy the storage under a running call. ReplaceStorage exchanges the
 * pointer together with the event connection, and EmitChanged then tells the subscribers, who are
 * attached to the proxy's own signal rather than to the storage behind it.
 */
#include "sarvik/config/MutableProxyStorage.h"

#include <mutex>

#include "sarvik/config/Error.h"

namespace sarvik::config {

MutableProxyStorage::MutableProxyStorage(std::shared_ptr<Storage> initial, PlatformString name, const char* defaultName,
                                         Flags<StorageFlag> flags)
    : Storage(std::move(name), defaultName, flags) {
    ChangeStorage(std::move(initial));
}

// m_changed is declared after m_connection and would be destroyed first, so leaving the reset to
// the members would let a late event reach a dead signal.
MutableProxyStorage::~MutableProxyStorage() {
    m_connection.Reset();
}

std::shared_ptr<MutableProxyStorage> CreateMutableProxyStorage(std::shared_ptr<Storage> initial, PlatformString name,
                                                               Flags<StorageFlag> flags) {
    // The constructor is protected so that file storages can derive; this type only opens it.
    struct Proxy final : MutableProxyStorage {
        Proxy(std::shared_ptr<Storage> initial, PlatformString name, Flags<StorageFlag> flags)
            : MutableProxyStorage(std::move(initial), std::move(name), "MutableProxyStorage", flags) {}
    };
    return std::make_shared<Proxy>(std::move(initial), std::move(name), flags);
}

std::shared_ptr<Storage> MutableProxyStorage::CurrentStorage() const {
    std::shared_lock lock(m_mutex);
    return m_storage;
}

expected<StorageIterator, std::error_code> MutableProxyStorage::Iterate(const Key& parent) {
    const auto storage = CurrentStorage();
    if (!storage)
        return unexpected(make_error_code(Error::NotFound));
    return storage->Iterate(parent);
}

expected<Value, std::error_code> MutableProxyStorage::ReadValue(const Key& key) {
    const auto storage = CurrentStorage();
    if (!storage)
        return unexpected(make_error_code(Error::NotFound));
    return storage->ReadValue(key);
}

expected<void, std::error_code> MutableProxyStorage::WriteValue(const Key& key, const Value& value) {
    const auto storage = CurrentStorage();
    if (!storage)
        return unexpected(make_error_code(Error::NotFound));
    return storage->WriteValue(key, value);
}

expected<SignalConnection, std::error_code> MutableProxyStorage::ConnectStorageEvent(StorageEventCallback callback) {
    return m_changed.Connect(std::move(callback));
}

void MutableProxyStorage::ChangeStorage(std::shared_ptr<Storage> storage) {
    ReplaceStorage(std::move(storage));
    EmitChanged();
}

void MutableProxyStorage::ReplaceStorage(std::shared_ptr<Storage> storage) {
    SignalConnection previous;
    // Takes over the old storage so that this reference to it is dropped only after the unlock and
    // the disconnect.
    std::shared_ptr<Storage> released;
    {
        // Pointer and connection change under one lock, so two concurrent replacements cannot
        // leave one storage paired with the other's connection.
        std::unique_lock lock(m_mutex);
        SignalConnection next;
        if (storage) {
            // The destructor resets the connection before the proxy's signal goes.
            auto connected = storage->ConnectStorageEvent([this](StorageEvent event) { m_changed.Emit(event); });
            // A storage that refuses the connection still becomes current; its events are then not
            // forwarded.
            if (connected)
                next = std::move(connected).value();
        }
        previous = std::move(m_connection);
        m_connection = std::move(next);
        released = std::move(m_storage);
        m_storage = std::move(storage);
    }
    // Disconnecting waits for a forward that is running; without the lock, so that its
    // subscribers can read through the proxy meanwhile.
    previous.Reset();
}

void MutableProxyStorage::EmitChanged() const {
    m_changed.Emit(StorageEvent::Changed);
}

}  // namespace sarvik::config
