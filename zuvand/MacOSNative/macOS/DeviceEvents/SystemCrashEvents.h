#pragma once
// Reports kernel panics to a host: on a repeating timer the source lists the diagnostic-report
// folders, picks the panic reports it has not seen (the seen list is "panic.plist" in the host's
// cache directory), has its PanicReportParser read each, and hands the host one
// system_crash_event_t per report.
//
//   auto events = std::make_shared<SystemCrashEvents>(cacheDirectory, parser, 60);
//   events->startListening(&onPanic);     // first look one interval later
//   ...
//   events->stopListening();
//
// Threading: start, stop, the ticks, the parser and the host's callback all run on the source's
// serial queue "systemCrashEventsQueue"; start and stop only queue their work. The timer holds
// the source weakly, a new start replaces (and cancels) the previous timer, and the source's
// destruction cancels its timer. Records live for the callback only. Held in std::shared_ptr.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
#include "MacOSNative/macOS/DeviceEvents/PanicReportParser.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class SystemCrashEvents : public NativeObject,
                          public PeriodicListening<SystemCrashEvents, systemCrashEventCallback>,
                          public std::enable_shared_from_this<SystemCrashEvents> {
public:
    static std::vector<std::string> defaultPanicDirs();

    SystemCrashEvents(std::string cachePath, std::shared_ptr<PanicReportParser> parser, std::int64_t interval,
                      std::vector<std::string> panicDirs = defaultPanicDirs(),
                      std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    const std::vector<std::string> panicReportTypes = {"panic", "ips"};
    const std::string cacheFileName = "panic.plist";

    // One look: the parsed new reports.
    std::vector<PanicInfo> collectNewPanicInfos();
    // Fills a zeroed record; its texts are the caller's to free.
    static void makeSystemCrashEvent(system_crash_event_t& event, const PanicInfo& info);

private:
    friend PeriodicListening;
    void tick();

    const std::string m_cachePath;
    const std::shared_ptr<PanicReportParser> m_parser;
    const std::vector<std::string> m_panicDirs;
    SeenListSelection m_selection;
};

}  // namespace macosnative
