#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"

#include <chrono>
#include <cstdlib>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"

namespace macosnative {

std::vector<std::string> SystemCrashEvents::defaultPanicDirs() {
    return {"/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports/Retired",
            "/Library/Logs/DiagnosticReports/ProxiedDevice-Bridge"};
}

SystemCrashEvents::SystemCrashEvents(std::string cachePath, std::shared_ptr<PanicReportParser> parser,
                                     std::int64_t interval, std::vector<std::string> panicDirs,
                                     std::shared_ptr<platform::clock::Clock> clock)
    : m_cachePath(std::move(cachePath)),
      m_parser(std::move(parser)),
      m_interval(interval),
      m_panicDirs(std::move(panicDirs)),
      m_clock(std::move(clock)),
      m_execQueue(platform::dispatch::makeSerialQueue("systemCrashEventsQueue")) {}

SystemCrashEvents::~SystemCrashEvents() {
    // No queued work can hold the source any more; a timer left running would tick for nothing.
    if (m_timer) {
        m_timer->cancel();
    }
}

void SystemCrashEvents::startListening(systemCrashEventCallback callback) {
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
        const auto every = std::chrono::seconds(self->m_interval);
        timer->schedule(every, every);
        // The previous timer (a second start) is cancelled as it goes.
        self->m_timer = std::move(timer);
    });
}

void SystemCrashEvents::stopListening() {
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

std::vector<PanicInfo> SystemCrashEvents::collectNewPanicInfos() {
    const SeenListSelection selection(panicReportTypes, std::filesystem::path(m_cachePath) / cacheFileName, true);
    std::vector<PanicInfo> found;
    for (const auto& path : selection.newReports(m_panicDirs)) {
        if (auto info = m_parser->parsePanicReport(path)) {
            found.push_back(std::move(*info));
        }
    }
    return found;
}

void SystemCrashEvents::makeSystemCrashEvent(system_crash_event_t& event, const PanicInfo& info) {
    event.version = makeCString(!info.version.empty() ? info.version : info.macosVersion);
    event.crashPath = makeCString(info.crashPath);
    event.process = makeCString(info.process);
    event.timestamp = info.timestamp;
    event.stackTrace = makeCString(info.panicReason + "\n" + info.stackTrace);
}

void SystemCrashEvents::tick() {
    const auto infos = collectNewPanicInfos();
    for (const auto& info : infos) {
        system_crash_event_t event{};
        makeSystemCrashEvent(event, info);
        if (m_callback) {
            m_callback(&event);
        }
        std::free(event.crashPath);
        std::free(event.version);
        std::free(event.process);
        std::free(event.stackTrace);
    }
}

}  // namespace macosnative
