#pragma once
// Reports application crashes to a host: on a repeating timer the source lists the system's and
// every local user's diagnostic-report folders (with their "Retired" twins), picks the crash
// reports it has not seen (the seen list is "crash.plist" in the host's cache directory), has
// its CrashReportParser read each, and hands the host one app_crash_event_t per report.
//
//   auto events = std::make_shared<AppCrashEvents>(cacheDirectory, parser, 60);
//   events->startListening(&onCrash);     // first look one interval later
//   ...
//   events->stopListening();
//
// Threading: start and stop run on the source's serial queue "appCrashEventsQueue" and only
// queue their work; the ticks (parser and host callback) run on the process's global queue, one
// at a time. The callback slot is atomic and read anew for each record, so no record of a
// running tick is delivered once a stop has run. A new start cancels the timer it replaces, and
// the source's destruction cancels its timer. Records live for the callback only. Held in
// std::shared_ptr.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/CrashInfo.h"
#include "MacOSNative/macOS/AppEvents/CrashReportParser.h"
#include "MacOSNative/macOS/AppEvents/ReportFolders.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class AppCrashEvents : public NativeObject,
                       public PeriodicListening<AppCrashEvents, appCrashEventCallback>,
                       public std::enable_shared_from_this<AppCrashEvents> {
public:
    static std::vector<std::string> defaultReportDirs();

    // Without a parser every look still caches its listing, and reports nothing.
    AppCrashEvents(std::string cachePath, std::shared_ptr<CrashReportParser> parser, std::int64_t interval,
                   std::vector<std::string> reportDirs = defaultReportDirs(),
                   std::filesystem::path passwordFile = "/etc/passwd",
                   std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    const std::string cacheFileName = "crash.plist";

    // One look: the parsed new reports.
    std::vector<CrashInfo> collectNewCrashInfos();
    std::vector<std::string> getCrashReportDirs() const { return m_folders.getCrashReportDirs(); }
    // Fills a zeroed record.
    static void makeAppCrashEvent(app_crash_event_t& event, const CrashInfo& info);

private:
    friend PeriodicListening;
    void tick();

    const std::string m_cachePath;
    const std::shared_ptr<CrashReportParser> m_parser;
    const ReportFolders m_folders;
    SeenListSelection m_selection;
    // Ticks of one timer never overlap, also when a test clock queues two on the global queue.
    std::mutex m_tickMutex;
};

}  // namespace macosnative
