#pragma once
// Move-only handle of one callback connected to a Signal; dropping or resetting it disconnects
// the callback.
//
//   m_storageConnection = storage->ConnectStorageEvent([weak = weak_from_this()](auto event) {
//       if (auto self = weak.lock()) self->OnStorageEvent(event);
//   });
//   ...
//   m_storageConnection.Reset();   // the callback is not running and will not run again
//
// A Reset that returns guarantees the callback is not running on another thread; Reset from
// inside the callback itself does not block. The signal may be destroyed first; the handle then
// only releases its references. One handle is used from one thread at a time.

#include <memory>

#include "sarvik/base/SignalDetail.h"

namespace sarvik {

class SignalConnection {
public:
    SignalConnection() noexcept = default;
    explicit SignalConnection(detail::SignalConnectionData data) noexcept;
    SignalConnection(SignalConnection&& other) noexcept;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection();

    void Reset() noexcept;
    bool Connected() const noexcept { return static_cast<bool>(m_connection); }

private:
    std::weak_ptr<detail::SignalBase> m_signal;
    std::shared_ptr<void> m_connection;
};

}  // namespace sarvik
