#pragma once
// Reports application hangs to a host: on a repeating timer the source lists the system's and
// every local user's diagnostic-report folder, picks the hang reports it has not seen (the seen
// list is "hang.plist" in the host's cache directory), has its AppHangReportParser read each,
// and hands the host one app_hang_event_t per report.
//
//   auto events = std::make_shared<AppHangEvents>(cacheDirectory, parser, 60);
//   events->startListening(&onHang);     // first look one interval later
//   ...
//   events->stopListening();
//
// Threading: start, stop, the ticks, the parser and the host's callback all run on the source's
// serial queue "appHangEventsQueue"; start and stop only queue their work. A new start cancels
// the timer it replaces, and the source's destruction cancels its timer. Records live for the
// callback only. Held in std::shared_ptr.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppHangReportParser.h"
#include "MacOSNative/macOS/AppEvents/HangInfo.h"
#include "MacOSNative/macOS/AppEvents/ReportFolders.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class AppHangEvents : public NativeObject,
                      public PeriodicListening<AppHangEvents, appHangEventCallback>,
                      public std::enable_shared_from_this<AppHangEvents> {
public:
    static std::vector<std::string> defaultReportDirs();

    AppHangEvents(std::string cachePath, std::shared_ptr<AppHangReportParser> parser, std::int64_t interval,
                  std::vector<std::string> reportDirs = defaultReportDirs(),
                  std::filesystem::path passwordFile = "/etc/passwd",
                  std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    const std::string hangReportType = "hang";
    const std::string cacheFileName = "hang.plist";

    // One look: the parsed new reports.
    std::vector<HangInfo> collectNewHangInfos();
    std::vector<std::string> getCrashReportDirs() const { return m_folders.getCrashReportDirs(); }

private:
    friend PeriodicListening;
    void tick();

    const std::string m_cachePath;
    const std::shared_ptr<AppHangReportParser> m_parser;
    const ReportFolders m_folders;
    SeenListSelection m_selection;
};

}  // namespace macosnative
