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
    // The callbacks share the records: a callback that was already running when its server or
    // client was let go may still finish after the test's recorder is gone.
    std::function<void(std::shared_ptr<TlmMsg>)> MessageCallback() {
        return [records = m_records](std::shared_ptr<TlmMsg> message) {
            std::lock_guard lock(records->mutex);
            records->messages.push_back(std::move(message));
            records->changed.notify_all();
        };
    }
    std::function<void(const ClosedArgument&)> ClosedCallback() {
        return [records = m_records](const ClosedArgument& closed) {
            std::lock_guard lock(records->mutex);
            records->closed.push_back(closed);
            records->changed.notify_all();
        };
    }

    bool WaitMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_records->mutex);
        return m_records->changed.wait_for(lock, timeout, [&] { return m_records->messages.size() >= count; });
    }
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_records->mutex);
        return m_records->changed.wait_for(lock, timeout, [&] { return !m_records->closed.empty(); });
    }
    std::vector<std::shared_ptr<TlmMsg>> Messages() {
        std::lock_guard lock(m_records->mutex);
        return m_records->messages;
    }
    std::vector<ClosedArgument> Closed() {
        std::lock_guard lock(m_records->mutex);
        return m_records->closed;
    }

private:
    struct Records {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::shared_ptr<TlmMsg>> messages;
        std::vector<ClosedArgument> closed;
    };
    std::shared_ptr<Records> m_records = std::make_shared<Records>();
};

}  // namespace telemetry::testing
