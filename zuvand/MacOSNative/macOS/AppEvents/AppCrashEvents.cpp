/*
 * Looks for unseen crash reports on each tick, parses them and hands them to the host as C
 * records. A tick holds one mutex from listing the folders to the last delivery, and parses all
 * the reports before it delivers the first. The selection keeps the seen list between looks, so
 * two looks must not run at once.
 */
#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"

namespace macosnative {

std::vector<std::string> AppCrashEvents::defaultReportDirs() {
    return {"/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports/Retired"};
}

// The base gets the serial queue for start and stop and the global queue for the ticks.
// m_selection builds its file path from m_cachePath and cacheFileName, and members are initialised
// in the order of their declaration, so both must stay declared above it.
AppCrashEvents::AppCrashEvents(std::string cachePath, std::shared_ptr<CrashReportParser> parser, std::int64_t interval,
                               std::vector<std::string> reportDirs, std::filesystem::path passwordFile,
                               std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("appCrashEventsQueue"), std::move(clock),
                        {TimerSchedule::everySeconds(interval)}, platform::dispatch::globalQueue()),
      m_cachePath(std::move(cachePath)),
      m_parser(std::move(parser)),
      m_folders(std::move(reportDirs), {"/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports/Retired"},
                std::move(passwordFile)),
      m_selection({"crash", "ips"}, std::filesystem::path(m_cachePath) / cacheFileName, true) {}

std::vector<CrashInfo> AppCrashEvents::collectNewCrashInfos() {
    // Lives until the function returns, so it spans both the listing of the folders and the
    // parsing.
    const UserFolderLook folders;
    const auto paths = m_selection.newReports(getCrashReportDirs());
    std::vector<CrashInfo> found;
    // Tested only after newReports has run, so the seen list is kept up without a parser too. The
    // test must stay ahead of the Look below, which dereferences the parser.
    if (!m_parser) {
        return found;
    }
    const CrashReportParser::Look look(*m_parser);
    found.reserve(paths.size());
    for (const auto& path : paths) {
        // A report that yields no information is skipped, so the result can be shorter than the
        // list of paths.
        if (auto info = m_parser->parseCrashReport(path)) {
            found.push_back(std::move(*info));
        }
    }
    return found;
}

// Does not clear the record itself; the caller passes one that is already zeroed, as tick does
// with its braces.
void AppCrashEvents::makeAppCrashEvent(app_crash_event_t& event, const CrashInfo& info) {
    event.crashTime = info.crashTime;
    event.moduleTimeStamp = info.moduleTimeStamp;
    event.appTimeStamp = info.appTimeStamp;
    copyCString(info.application, event.application, sizeof event.application);
    copyCString(info.appPath, event.appPath, sizeof event.appPath);
    copyCString(info.version, event.version, sizeof event.version);
    copyCString(info.publisher, event.publisher, sizeof event.publisher);
    copyCString(info.user, event.user, sizeof event.user);
    copyCString(info.module, event.module, sizeof event.module);
    copyCString(info.modulePath, event.modulePath, sizeof event.modulePath);
    copyCString(info.moduleVersion, event.moduleVersion, sizeof event.moduleVersion);
}

void AppCrashEvents::tick() {
    // Ticks run on a concurrent queue, where a second one could start before the first has
    // finished. The lock keeps m_selection to one tick at a time and the deliveries of two ticks
    // from mixing.
    const std::lock_guard lock(m_tickMutex);
    for (const auto& info : collectNewCrashInfos()) {
        app_crash_event_t event{};
        makeAppCrashEvent(event, info);
        // With no callback set the record is dropped, but the loop goes on and asks again for the
        // next one.
        if (const auto deliver = callback()) {
            deliver(&event);
        }
    }
}

}  // namespace macosnative
