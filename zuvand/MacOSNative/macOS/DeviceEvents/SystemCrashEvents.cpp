/*
 * Turns new panic reports into C records for the host, one tick at a time. A tick asks the
 * seen-list selection for unseen files, has the parser read each, and then builds, delivers and
 * frees one record per parsed report. Selection and parser both carry state from call to call, so
 * looks must not overlap.
 */
#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"

#include <cstdlib>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"

namespace macosnative {

std::vector<std::string> SystemCrashEvents::defaultPanicDirs() {
    return {"/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports/Retired",
            "/Library/Logs/DiagnosticReports/ProxiedDevice-Bridge"};
}

// Members are initialised in the order of their declaration, so the report types, the cache file
// name and m_cachePath must stay declared before m_selection, which is built from them. It reads
// m_cachePath because the parameter has been moved from by then.
SystemCrashEvents::SystemCrashEvents(std::string cachePath, std::shared_ptr<PanicReportParser> parser,
                                     std::int64_t interval, std::vector<std::string> panicDirs,
                                     std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("systemCrashEventsQueue"), std::move(clock),
                        {TimerSchedule::everySeconds(interval)}),
      m_cachePath(std::move(cachePath)),
      m_parser(std::move(parser)),
      m_panicDirs(std::move(panicDirs)),
      m_selection(panicReportTypes, std::filesystem::path(m_cachePath) / cacheFileName, true) {}

std::vector<PanicInfo> SystemCrashEvents::collectNewPanicInfos() {
    const UserFolderLook look;
    std::vector<PanicInfo> found;
    for (const auto& path : m_selection.newReports(m_panicDirs)) {
        // A report the parser gives no answer for is skipped, and the look goes on with the next.
        if (auto info = m_parser->parsePanicReport(path)) {
            found.push_back(std::move(*info));
        }
    }
    return found;
}

void SystemCrashEvents::makeSystemCrashEvent(system_crash_event_t& event, const PanicInfo& info) {
    // Plain-text reports set only macosVersion, as version is read from JSON keys alone.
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
        if (const auto deliver = callback()) {
            deliver(&event);
        }
        // Freed whether or not a callback was set, so a host that wants to keep a text must copy
        // it during the call.
        std::free(event.crashPath);
        std::free(event.version);
        std::free(event.process);
        std::free(event.stackTrace);
    }
}

}  // namespace macosnative
