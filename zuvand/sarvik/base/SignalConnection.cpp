/*
 * Ends a callback's connection through Reset, whether the handle is destroyed, reassigned or reset
 * by hand. Moving hands both pointers on, so the emptied handle's own Reset does nothing.
 */
#include "sarvik/base/SignalConnection.h"

#include <utility>

namespace sarvik {

SignalConnection::SignalConnection(detail::SignalConnectionData data) noexcept
    : m_signal(std::move(data.signal)), m_connection(std::move(data.connection)) {}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : m_signal(std::move(other.m_signal)), m_connection(std::move(other.m_connection)) {}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
        Reset();
        m_signal = std::move(other.m_signal);
        m_connection = std::move(other.m_connection);
    }
    return *this;
}

SignalConnection::~SignalConnection() {
    Reset();
}

void SignalConnection::Reset() noexcept {
    if (!m_connection)
        return;
    if (auto signal = m_signal.lock())
        signal->Disconnect(std::move(m_connection));
    // Matters when the signal is already gone: nothing was moved out then, and Connected() would
    // stay true.
    m_connection.reset();
    m_signal.reset();
}

}  // namespace sarvik
