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
// "SystemUpdateEventsQueue"; start and stop only queue their work (Common/PeriodicListening.h:
// the timer holds the source weakly, a new start cancels the stored timer, destruction cancels
// it). Records live for the callback only. Held in std::shared_ptr.

#include <cstdint>
#include <memory>
#include <string>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/SystemUpdateEventGenerator.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class SystemUpdateEvents : public NativeObject,
                           public PeriodicListening<SystemUpdateEvents, systemUpdateCallback>,
                           public std::enable_shared_from_this<SystemUpdateEvents> {
public:
    SystemUpdateEvents(std::string cachePath, std::int64_t interval,
                       std::string installHistoryDir = "/Library/Receipts",
                       std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

private:
    friend PeriodicListening;
    void tick();

    // Queue only.
    SystemUpdateEventGenerator m_eventsGenerator;
};

}  // namespace macosnative
