/*
 * Forwards to the inner storage and holds one armed read between fetch and return, with one mutex
 * guarding both flags and one condition variable signalling pause and resume.
 */
#include "sarvik/config/testing/PausingStorage.h"

namespace sarvik::config::testing {

PausingStorage::PausingStorage(std::shared_ptr<Storage> inner, Key pausingKey)
    : Storage("", "PausingStorage", {}), m_inner(std::move(inner)), m_pausingKey(std::move(pausingKey)) {}

expected<Value, std::error_code> PausingStorage::ReadValue(const Key& key) {
    auto value = m_inner->ReadValue(key);
    std::unique_lock lock(m_mutex);
    if (m_armed && key == m_pausingKey) {
        // Disarmed before the wait, so other reads of the key pass while this one is held.
        m_armed = false;
        m_paused = true;
        m_changed.notify_all();
        // Waiting releases the mutex, without which Resume could not clear the flag.
        m_changed.wait(lock, [this] { return !m_paused; });
    }
    return value;
}

expected<SignalConnection, std::error_code> PausingStorage::ConnectStorageEvent(StorageEventCallback callback) {
    return m_inner->ConnectStorageEvent(std::move(callback));
}

void PausingStorage::Arm() {
    std::lock_guard lock(m_mutex);
    m_armed = true;
}

void PausingStorage::WaitUntilPaused() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_paused; });
}

void PausingStorage::Resume() {
    std::lock_guard lock(m_mutex);
    m_paused = false;
    m_changed.notify_all();
}

}  // namespace sarvik::config::testing
