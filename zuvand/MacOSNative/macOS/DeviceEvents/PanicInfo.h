#pragma once
// One parsed kernel panic report, as PanicReportParser fills it and SystemCrashEvents turns it
// into a system_crash_event_t. A plain value; texts are UTF-8.

#include <cstdint>
#include <string>

namespace macosnative {

struct PanicInfo {
    // Milliseconds since 1970; 0 when no time was read.
    std::uint64_t timestamp = 0;
    std::string stackTrace;
    std::string panicReason;
    std::string version;
    std::string macosVersion;
    std::string process;
    std::string crashPath;

    // Every field found: the line processor stops reading.
    bool isComplete() const {
        return !crashPath.empty() && !version.empty() && !panicReason.empty() && !macosVersion.empty() &&
               !process.empty() && !stackTrace.empty() && timestamp != 0;
    }
};

}  // namespace macosnative
