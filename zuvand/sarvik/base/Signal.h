#pragma once
// Synchronous multicast callback: the owner emits, every connected callback runs on the
// emitting thread, in connection order.
//
//   class Storage {
//   public:
//       sarvik::SignalConnection ConnectStorageEvent(std::function<void(StorageEvent)> cb) {
//           return m_changed.Connect(std::move(cb));
//       }
//   private:
//       void OnReload() { m_changed.Emit(StorageEvent::Changed); }
//       sarvik::Signal<StorageEvent> m_changed;
//   };
//
// Any thread may connect, emit and disconnect. Callbacks run without the signal's lock, so
// they may connect, disconnect or emit again; a callback connected during an emission is
// called from the next one on. Two threads emitting at once call one callback one after the
// other. An exception from a callback leaves Emit at once.

#include <functional>
#include <memory>

#include "sarvik/base/SignalConnection.h"
#include "sarvik/base/SignalDetail.h"

namespace sarvik {

template <typename... Args>
class Signal {
public:
    Signal() : m_impl(std::make_shared<detail::SignalImpl<Args...>>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] SignalConnection Connect(std::function<void(Args...)> callback) {
        return SignalConnection(m_impl->Connect(std::move(callback)));
    }

    // By-value arguments are copied once into the call and again for each callback, so every
    // callback receives its own copy.
    void Emit(Args... args) const { m_impl->Emit(args...); }

private:
    std::shared_ptr<detail::SignalImpl<Args...>> m_impl;
};

}  // namespace sarvik
