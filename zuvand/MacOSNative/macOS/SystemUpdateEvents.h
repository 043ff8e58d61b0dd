#pragma once
// Tells a host about operating-system updates the software update service installed: on a
// repeating timer its SystemUpdateEventGenerator reads the install history, and each update not
// reported before reaches the host as a system_update_event_t.
//
//   auto events = std::make_shared<SystemUpdateEvents>(cacheDirectory, 3600);
//   events->startListening(&onUpdate);     // first run one interval later
//   ...
//   events->stopListening();
//
// Threading: start, stop, every run and the callback are on the serial queue
// "SystemUpdateEventsQueue"; start and stop only queue their work. The timer holds the source
// weakly; a new start replaces (and cancels) the stored timer, and destruction cancels it.
// Records live for the callback only. Held in std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/SystemUpdateEventGenerator.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class SystemUpdateEvents : public NativeObject, public std::enable_shared_from_this<SystemUpdateEvents> {
public:
    SystemUpdateEvents(std::string cachePath, std::int64_t interval,
                       std::string installHistoryDir = "/Library/Receipts",
                       std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());
    ~SystemUpdateEvents() override;

    void startListening(systemUpdateCallback callback);
    void stopListening();

private:
    void tick();

    const double m_interval;
    const std::shared_ptr<platform::clock::Clock> m_clock;
    const std::shared_ptr<platform::dispatch::Queue> m_execQueue;
    // Queue only.
    SystemUpdateEventGenerator m_eventsGenerator;
    systemUpdateCallback m_callback = nullptr;
    std::unique_ptr<platform::clock::Timer> m_timer;
};

}  // namespace macosnative
