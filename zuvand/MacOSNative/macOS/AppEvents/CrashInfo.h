#pragma once
// One parsed application crash report, as CrashReportParser fills it and AppCrashEvents turns it
// into an app_crash_event_t. A plain value; texts are UTF-8, times milliseconds since 1970.

#include <cstdint>
#include <string>

namespace macosnative {

struct CrashInfo {
    std::string application;
    std::string appPath;
    std::uint64_t crashTime = 0;
    std::string version;
    std::string publisher;
    std::string user;
    std::uint64_t moduleTimeStamp = 0;
    std::string module;
    std::string modulePath;
    std::string moduleVersion;
    std::uint64_t appTimeStamp = 0;
};

}  // namespace macosnative
