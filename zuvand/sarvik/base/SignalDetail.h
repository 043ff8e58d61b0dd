#pragma once
// Internals of Signal: the type-erased signal that a SignalConnection disconnects from, and the
// typed implementation with its copy-on-write connection list.
//
// Emitting copies the list pointer under the signal's mutex and calls the callbacks without it,
// so callbacks may connect, disconnect or emit again. Each connection has its own recursive
// mutex, held while its callback runs: disconnecting from another thread waits for a running
// callback, and a callback may disconnect itself. The signal's mutex is never held while a
// connection's mutex is taken.

#include <algorithm>
#include <cassert>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace sarvik::detail {

// What one callback receives for an argument held by Emit: an argument taken by rvalue
// reference is a fresh copy per callback, so one callback moving from it leaves the next one
// whole; every other argument is passed as it is held.
template <typename Arg, typename Held>
decltype(auto) CallbackArgument(Held& held) {
    if constexpr (std::is_rvalue_reference_v<Arg>) {
        return std::remove_cvref_t<Arg>(held);
    } else {
        return (held);
    }
}

class SignalBase : public std::enable_shared_from_this<SignalBase> {
public:
    virtual ~SignalBase() = default;
    virtual void Disconnect(std::shared_ptr<void> connection) = 0;
};

struct SignalConnectionData {
    std::weak_ptr<SignalBase> signal;
    std::shared_ptr<void> connection;
};

template <typename... Args>
class SignalImpl final : public SignalBase {
public:
    struct SignalConnectionImpl {
        explicit SignalConnectionImpl(std::function<void(Args...)> cb) : callback(std::move(cb)) {}

        std::recursive_mutex mutex;
        bool disconnected = false;
        std::function<void(Args...)> callback;
    };

    SignalConnectionData Connect(std::function<void(Args...)> callback) {
        auto connection = std::make_shared<SignalConnectionImpl>(std::move(callback));
        auto connections = std::make_shared<ConnectionList>();
        {
            std::lock_guard lock(m_mutex);
            if (m_connections) {
                connections->reserve(m_connections->size() + 1);
                connections->assign(m_connections->begin(), m_connections->end());
            }
            connections->push_back(connection);
            m_connections = std::move(connections);
        }
        return SignalConnectionData{weak_from_this(), std::move(connection)};
    }

    template <typename... CallArgs>
    void Emit(CallArgs&... args) const {
        std::shared_ptr<const ConnectionList> snapshot;
        {
            std::lock_guard lock(m_mutex);
            snapshot = m_connections;
        }
        if (!snapshot)
            return;
        for (const auto& weak : *snapshot) {
            auto connection = weak.lock();
            if (!connection)
                continue;
            std::lock_guard callLock(connection->mutex);
            if (!connection->disconnected)
                connection->callback(CallbackArgument<Args>(args)...);
        }
    }

    void Disconnect(std::shared_ptr<void> connection) override {
        auto* target = static_cast<SignalConnectionImpl*>(connection.get());
        {
            auto connections = std::make_shared<ConnectionList>();
            std::lock_guard lock(m_mutex);
            assert(m_connections && "_connections");
            assert(!m_connections->empty() && "!_connections->empty()");
            connections->reserve(m_connections->size());
            std::copy_if(m_connections->begin(), m_connections->end(), std::back_inserter(*connections),
                         [target](const auto& weak) { return weak.lock().get() != target; });
            assert(connections->size() == m_connections->size() - 1 &&
                   "connections->size() == _connections->size() - 1");
            m_connections = std::move(connections);
        }
        std::lock_guard callLock(target->mutex);
        target->disconnected = true;
    }

private:
    using ConnectionList = std::vector<std::weak_ptr<SignalConnectionImpl>>;

    mutable std::mutex m_mutex;
    std::shared_ptr<const ConnectionList> m_connections;
};

}  // namespace sarvik::detail
