/*
 * Turns each update the generator finds into a C record for the host's callback, once per timer
 * tick on the source's serial queue. The strings are copies freed right after the call, so a host
 * that needs them longer must copy them.
 */
#include "MacOSNative/macOS/SystemUpdateEvents.h"

#include <chrono>
#include <cstdlib>

#include "MacOSNative/macOS/Common/CRecordStrings.h"

namespace macosnative {

SystemUpdateEvents::SystemUpdateEvents(std::string cachePath, std::int64_t interval, std::string installHistoryDir,
                                       std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("SystemUpdateEventsQueue"), std::move(clock),
                        {TimerSchedule::everySeconds(interval)}),
      m_eventsGenerator(std::move(cachePath), std::move(installHistoryDir)) {}

void SystemUpdateEvents::tick() {
    for (const auto& update : m_eventsGenerator.genSystemUpdateInfos()) {
        system_update_event_t event{};
        event.type = static_cast<system_update_type_t>(update.type);
        event.timestamp = update.timestamp;
        event.title = makeCString(update.title);
        event.revisionNumber = makeCString(update.revisionNumber);
        // The callback is fetched anew for each update; with none set, the record is just freed.
        if (const auto deliver = callback()) {
            deliver(&event);
        }
        std::free(event.title);
        std::free(event.revisionNumber);
    }
}

}  // namespace macosnative
