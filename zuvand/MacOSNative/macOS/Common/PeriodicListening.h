#pragma once
// The start and stop of a periodic source that hands records to a host's C callback, written
// once: start queues, on the source's serial queue, storing the callback and (re)starting the
// source's repeating timers, whose ticks hold the source weakly; stop queues cancelling the
// timers and dropping the callback. A second start cancels the timers it replaces, and the
// source's destruction cancels them, so no two tick streams ever run against one source.
//
//   class AppHangEvents : public NativeObject,
//                         public PeriodicListening<AppHangEvents, appHangEventCallback>,
//                         public std::enable_shared_from_this<AppHangEvents> {
//       friend PeriodicListening;
//       void tick();                         // reads callback() for each record
//   };
//   AppHangEvents::AppHangEvents(...)
//       : PeriodicListening(makeSerialQueue("appHangEventsQueue"), clock,
//                           {TimerSchedule::everySeconds(interval)}) {}
//
// A source with more than one timer names the count (PeriodicListening<S, C, 2>) and gets
// tick(index) calls, index being the timer's place in its schedules. A source whose callback
// comes at creation and whose start takes an interval passes the callback to the constructor
// and starts through queueStart, whose step runs first on the queue and answers the schedules:
//
//   void startListeningAt(std::int64_t interval) {
//       queueStart([interval](DevicePerfEvents&) { return Schedules{TimerSchedule::everySeconds(interval)}; });
//   }
//
// The source derives from std::enable_shared_from_this and is held in std::shared_ptr. The
// callback slot is atomic, so a tick on another queue reads it safely and, reading it anew for
// each record, delivers nothing once a stop has run. The timers are touched only on the source's
// queue and in its destruction.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "MacOSNative/macOS/Common/ListeningTimer.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

template <typename Source, typename Callback, std::size_t TimerCount = 1>
class PeriodicListening {
public:
    using Schedules = std::array<TimerSchedule, TimerCount>;

    // Starts on the schedules the source was made with.
    void startListening(Callback callback) {
        queueStart([callback](PeriodicListening& listening) {
            listening.m_callback = callback;
            return listening.m_schedules;
        });
    }

    void stopListening() {
        m_execQueue->async([weak = self().weak_from_this()] {
            if (const auto source = weak.lock()) {
                PeriodicListening& listening = *source;
                listening.stopTimers();
                listening.m_callback = nullptr;
            }
        });
    }

protected:
    // Ticks run on tickQueue, or on the source's own queue when it is null.
    PeriodicListening(std::shared_ptr<platform::dispatch::Queue> execQueue,
                      std::shared_ptr<platform::clock::Clock> clock, Schedules schedules,
                      std::shared_ptr<platform::dispatch::Queue> tickQueue = nullptr, Callback callback = nullptr)
        : m_execQueue(std::move(execQueue)),
          m_tickQueue(tickQueue ? std::move(tickQueue) : m_execQueue),
          m_schedules(schedules),
          m_callback(callback),
          m_timers(makeTimers(clock, std::make_index_sequence<TimerCount>())) {}

    // Queues, on the source's queue while it lives: `prepare(source)` answers the schedules, then
    // every timer stops and each starts again on its schedule, in order.
    template <typename Prepare>
    void queueStart(Prepare prepare) {
        m_execQueue->async([weak = self().weak_from_this(), prepare = std::move(prepare)]() mutable {
            const auto source = weak.lock();
            if (!source) {
                return;
            }
            const Schedules schedules = prepare(*source);
            PeriodicListening& listening = *source;
            listening.stopTimers();
            for (std::size_t index = 0; index < TimerCount; ++index) {
                listening.m_timers[index].start(listening.m_tickQueue, schedules[index], [weak, index] {
                    if (const auto ticking = weak.lock()) {
                        tickOf(*ticking, index);
                    }
                });
            }
        });
    }

    Callback callback() const { return m_callback.load(); }

    const std::shared_ptr<platform::dispatch::Queue> m_execQueue;

private:
    Source& self() { return static_cast<Source&>(*this); }

    static void tickOf(Source& source, [[maybe_unused]] std::size_t index) {
        if constexpr (TimerCount == 1) {
            source.tick();
        } else {
            source.tick(index);
        }
    }

    template <std::size_t... Index>
    static std::array<ListeningTimer, TimerCount> makeTimers(const std::shared_ptr<platform::clock::Clock>& clock,
                                                             std::index_sequence<Index...>) {
        return {((void)Index, ListeningTimer(clock))...};
    }

    void stopTimers() {
        for (auto& timer : m_timers) {
            timer.stop();
        }
    }

    const std::shared_ptr<platform::dispatch::Queue> m_tickQueue;
    const Schedules m_schedules;
    std::atomic<Callback> m_callback;
    std::array<ListeningTimer, TimerCount> m_timers;
};

}  // namespace macosnative
