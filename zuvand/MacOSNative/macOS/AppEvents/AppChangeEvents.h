#pragma once
// Tells a host when an application is installed, removed or updated: a scan right at the start
// and then every interval, each change handed to the callback as an app_change_event_t.
//
//   auto source = std::make_shared<AppChangeEvents>(generator, 3600);
//   source->startListening(&onAppChange);
//   source->stopListening();
//
// Everything (start, stop, ticks, scans, callbacks) runs on the serial queue
// "appChangeEventsQueue"; start and stop only queue their work. A second start cancels the
// earlier timer, and the destructor cancels the timer. Held in a std::shared_ptr (the timer
// holds it weakly).
#include <memory>

#include "MacOSNative/macOS/AppEvents/AppChangeEventGenerator.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class AppChangeEvents final : public NativeObject, public std::enable_shared_from_this<AppChangeEvents> {
public:
    AppChangeEvents(std::shared_ptr<AppChangeEventGenerator> eventGenerator, std::int64_t interval,
                    std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());
    ~AppChangeEvents() override;

    void startListening(appChangeEventCallback callback);
    void stopListening();

    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return execQueue_; }

    // The record of one change (zeroed, then filled; texts cut to the arrays).
    static void makeCAppChangeEvent(app_change_event_t& event, const AppChange& change);

private:
    void tick();

    appChangeEventCallback appChangeEventHandler_ = nullptr;
    const std::int64_t interval_;
    const std::shared_ptr<AppChangeEventGenerator> eventGenerator_;
    const std::shared_ptr<platform::clock::Clock> clock_;
    std::unique_ptr<platform::clock::Timer> timer_;
    const std::shared_ptr<platform::dispatch::Queue> execQueue_;
};

}  // namespace macosnative
