#pragma once
// Tells a host when an application is installed, removed or updated: a scan right at the start
// and then every interval, each change handed to the callback as an app_change_event_t.
//
//   auto source = std::make_shared<AppChangeEvents>(generator, 3600);
//   source->startListening(&onAppChange);
//   source->stopListening();
//
// Everything (start, stop, ticks, scans, callbacks) runs on the serial queue
// "appChangeEventsQueue"; start and stop only queue their work (Common/PeriodicListening.h: a
// second start cancels the earlier timer, the destructor cancels the timer). Held in a
// std::shared_ptr (the timer holds it weakly).
#include <memory>

#include "MacOSNative/macOS/AppEvents/AppChangeEventGenerator.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class AppChangeEvents final : public NativeObject,
                              public PeriodicListening<AppChangeEvents, appChangeEventCallback>,
                              public std::enable_shared_from_this<AppChangeEvents> {
public:
    AppChangeEvents(std::shared_ptr<AppChangeEventGenerator> eventGenerator, std::int64_t interval,
                    std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return m_execQueue; }

    // The record of one change (zeroed, then filled; texts cut to the arrays).
    static void makeCAppChangeEvent(app_change_event_t& event, const AppChange& change);

private:
    friend PeriodicListening;
    void tick();

    const std::shared_ptr<AppChangeEventGenerator> m_eventGenerator;
};

}  // namespace macosnative
