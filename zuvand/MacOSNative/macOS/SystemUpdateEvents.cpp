#include "MacOSNative/macOS/SystemUpdateEvents.h"

#include <chrono>
#include <cstdlib>

#include "MacOSNative/macOS/Common/CRecordStrings.h"

namespace macosnative {

SystemUpdateEvents::SystemUpdateEvents(std::string cachePath, std::int64_t interval, std::string installHistoryDir,
                                       std::shared_ptr<platform::clock::Clock> clock)
    : m_interval(static_cast<double>(interval)),
      m_clock(std::move(clock)),
      m_execQueue(platform::dispatch::makeSerialQueue("SystemUpdateEventsQueue")),
      m_eventsGenerator(std::move(cachePath), std::move(installHistoryDir)) {}

SystemUpdateEvents::~SystemUpdateEvents() {
    if (m_timer) {
        m_timer->cancel();
    }
}

void SystemUpdateEvents::startListening(systemUpdateCallback callback) {
    m_execQueue->async([weak = weak_from_this(), callback] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->m_callback = callback;
        auto timer = self->m_clock->makeTimer(self->m_execQueue, [weak] {
            if (const auto source = weak.lock()) {
                source->tick();
            }
        });
        const auto every =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(self->m_interval));
        timer->schedule(every, every);
        // A stored timer (a second start) is cancelled as it goes.
        self->m_timer = std::move(timer);
    });
}

void SystemUpdateEvents::stopListening() {
    m_execQueue->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->m_timer) {
            self->m_timer->cancel();
            self->m_timer.reset();
        }
        self->m_callback = nullptr;
    });
}

void SystemUpdateEvents::tick() {
    for (const auto& update : m_eventsGenerator.genSystemUpdateInfos()) {
        system_update_event_t event{};
        event.type = static_cast<system_update_type_t>(update.type);
        event.timestamp = update.timestamp;
        event.title = makeCString(update.title);
        event.revisionNumber = makeCString(update.revisionNumber);
        if (m_callback) {
            m_callback(&event);
        }
        std::free(event.title);
        std::free(event.revisionNumber);
    }
}

}  // namespace macosnative
