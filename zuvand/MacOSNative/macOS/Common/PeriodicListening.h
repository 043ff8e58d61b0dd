#pragma once
// The start and stop of a periodic source that hands records to a host's C callback: start
// queues, on the source's serial queue, storing the callback and starting the repeating timer
// whose ticks call the source's tick() (the timer holds the source weakly); stop queues
// cancelling the timer and clearing the callback. A second start cancels the timer it replaces.
//
//   class AppHangEvents : public NativeObject, public PeriodicListening<AppHangEvents, appHangEventCallback> {
//       friend PeriodicListening;
//       void tick();                                  // reads callback() for each record
//   };
//
// The source derives from std::enable_shared_from_this and is held in std::shared_ptr. The
// callback slot is atomic, so a tick on another queue reads it safely and, reading it anew for
// each record, delivers nothing once a stop has run. The timer is touched only on the source's
// queue and in its destruction, which cancels it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "MacOSNative/macOS/Common/ListeningTimer.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

template <typename Source, typename Callback>
class PeriodicListening {
public:
    void startListening(Callback callback) {
        m_execQueue->async([weak = self().weak_from_this(), callback] {
            const auto source = weak.lock();
            if (!source) {
                return;
            }
            PeriodicListening& listening = *source;
            listening.m_callback = callback;
            listening.m_timer.start(listening.m_tickQueue, listening.m_interval, [weak] {
                if (const auto ticking = weak.lock()) {
                    ticking->tick();
                }
            });
        });
    }

    void stopListening() {
        m_execQueue->async([weak = self().weak_from_this()] {
            if (const auto source = weak.lock()) {
                PeriodicListening& listening = *source;
                listening.m_timer.stop();
                listening.m_callback = nullptr;
            }
        });
    }

protected:
    // Ticks run on tickQueue, or on the source's own queue when it is null.
    PeriodicListening(std::shared_ptr<platform::dispatch::Queue> execQueue, std::int64_t interval,
                      std::shared_ptr<platform::clock::Clock> clock,
                      std::shared_ptr<platform::dispatch::Queue> tickQueue = nullptr)
        : m_execQueue(std::move(execQueue)),
          m_tickQueue(tickQueue ? std::move(tickQueue) : m_execQueue),
          m_interval(interval),
          m_timer(std::move(clock)) {}

    Callback callback() const { return m_callback.load(); }

    const std::shared_ptr<platform::dispatch::Queue> m_execQueue;

private:
    Source& self() { return static_cast<Source&>(*this); }

    const std::shared_ptr<platform::dispatch::Queue> m_tickQueue;
    const std::int64_t m_interval;
    std::atomic<Callback> m_callback{nullptr};
    ListeningTimer m_timer;
};

}  // namespace macosnative
