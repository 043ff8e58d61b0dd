#pragma once
// One parsed application hang report, as AppHangReportParser fills it and AppHangEvents turns it
// into an app_hang_event_t. A plain value; texts are UTF-8.

#include <cstdint>
#include <string>

namespace macosnative {

struct HangInfo {
    std::string application;
    std::string appPath;
    std::string version;
    std::string publisher;
    // Milliseconds; 0 when the report gives none.
    std::uint64_t duration = 0;
};

}  // namespace macosnative
