#pragma once
// A storage for tests that forwards to another one, and whose next read of one key, once armed,
// fetches the value and then waits until the test resumes it. A test changes the inner storage
// in that gap to show what a reader does with a value read before a change.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "sarvik/config/Storage.h"

namespace sarvik::config::testing {

class PausingStorage final : public Storage {
public:
    PausingStorage(std::shared_ptr<Storage> inner, Key pausingKey)
        : Storage("", "PausingStorage", {}), m_inner(std::move(inner)), m_pausingKey(std::move(pausingKey)) {}

    expected<Value, std::error_code> ReadValue(const Key& key) override {
        auto value = m_inner->ReadValue(key);
        std::unique_lock lock(m_mutex);
        if (m_armed && key == m_pausingKey) {
            m_armed = false;
            m_paused = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_paused; });
        }
        return value;
    }
    expected<SignalConnection, std::error_code> ConnectStorageEvent(StorageEventCallback callback) override {
        return m_inner->ConnectStorageEvent(std::move(callback));
    }

    void Arm() {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    void WaitUntilPaused() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_paused; });
    }
    void Resume() {
        std::lock_guard lock(m_mutex);
        m_paused = false;
        m_changed.notify_all();
    }

private:
    std::shared_ptr<Storage> m_inner;
    Key m_pausingKey;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_paused = false;
};

}  // namespace sarvik::config::testing
