/*
 * Turns new hang reports into C records for the host. On each tick, collectNewHangInfos gets the
 * unseen report paths from m_selection and has the parser read them, and tick then delivers one
 * record per result. The selection and the parser both carry state, so looks must not overlap.
 */
#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"

#include <cstdlib>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"

namespace macosnative {

std::vector<std::string> AppHangEvents::defaultReportDirs() {
    return {"/Library/Logs/DiagnosticReports"};
}

AppHangEvents::AppHangEvents(std::string cachePath, std::shared_ptr<AppHangReportParser> parser, std::int64_t interval,
                             std::vector<std::string> reportDirs, std::filesystem::path passwordFile,
                             std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("appHangEventsQueue"), std::move(clock),
                        {TimerSchedule::everySeconds(interval)}),
      m_cachePath(std::move(cachePath)),
      m_parser(std::move(parser)),
      m_folders(std::move(reportDirs), {"/Library/Logs/DiagnosticReports"}, std::move(passwordFile)),
      m_selection({hangReportType}, std::filesystem::path(m_cachePath) / cacheFileName, false) {}

std::vector<HangInfo> AppHangEvents::collectNewHangInfos() {
    const UserFolderLook look;
    std::vector<HangInfo> found;
    for (const auto& path : m_selection.newReports(getCrashReportDirs())) {
        // A report that gives no result is dropped and the remaining ones are still read.
        if (auto info = m_parser->parseAppHangReport(path)) {
            found.push_back(std::move(*info));
        }
    }
    return found;
}

void AppHangEvents::tick() {
    for (const auto& info : collectNewHangInfos()) {
        app_hang_event_t event{};
        event.version = makeCString(info.version);
        event.application = makeCString(info.application);
        event.appPath = makeCString(info.appPath);
        event.duration = info.duration;
        event.publisher = makeCString(info.publisher);
        // The callback is fetched anew for each record, and without one the record is only built
        // and freed.
        if (const auto deliver = callback()) {
            deliver(&event);
        }
        // These texts belong to this loop, so a host that wants to keep one must copy it during
        // the callback.
        std::free(event.version);
        std::free(event.application);
        std::free(event.appPath);
        std::free(event.publisher);
    }
}

}  // namespace macosnative
