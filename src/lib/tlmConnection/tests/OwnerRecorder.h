/*
 * The callbacks append to two lists under one mutex and notify one condition variable, on which
 * both waits sleep. Nothing is ever removed, so the lists hold all that arrived since
 * construction, and Messages and Closed return copies taken under the lock.
 */
#pragma once
// Test support: records what a connection client or server hands its owner (messages, and the
// argument of each closed callback), with waits on a deadline.
//
//   OwnerRecorder<sarvik::PlatformString> owner;
//   server->Init(endpoint, owner.MessageCallback(), owner.ClosedCallback(), false);
//   ASSERT_TRUE(owner.WaitMessages(1));

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "src/lib/tlmProtocol/TlmMsg.h"

namespace telemetry::testing {

template <typename ClosedArgument>
class OwnerRecorder {
public:
    std::function<void(std::shared_ptr<TlmMsg>)> MessageCallback() {
        // The callback captures this, so the recorder must outlive whatever holds the callback.
        return [this](std::shared_ptr<TlmMsg> message) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(message));
            m_changed.notify_all();
        };
    }
    std::function<void(const ClosedArgument&)> ClosedCallback() {
        return [this](const ClosedArgument& closed) {
            std::lock_guard lock(m_mutex);
            m_closed.push_back(closed);
            // Waiters for messages and for closing share this variable; notify_all wakes both
            // kinds, so a waiter of the other kind cannot use up the wake-up.
            m_changed.notify_all();
        };
    }

    bool WaitMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_mutex);
        // Counts from construction, not from this call: after two messages, awaiting one more
        // takes a count of 3.
        return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
    }
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_closed.empty(); });
    }
    std::vector<std::shared_ptr<TlmMsg>> Messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<ClosedArgument> Closed() {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<TlmMsg>> m_messages;
    std::vector<ClosedArgument> m_closed;
};

}  // namespace telemetry::testing
