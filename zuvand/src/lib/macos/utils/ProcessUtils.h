#pragma once
// Facts about a running process that peer checks rest on: its effective user id, the full path
// of its program image and when it started.
//
//   telemetry::macos::ProcessUtils process;
//   auto uid = process.GetProcessUid(pid);
//   if (!uid) return false;   // the process is gone or cannot be read
//
// A class without state, used through temporary objects; may run on any thread.

#include <chrono>
#include <cstdint>

#include "sarvik/base/Expected.h"
#include "sarvik/base/PlatformString.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry::macos {

class ProcessUtils {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Unexpected when the process does not exist or cannot be read.
    sarvik::expected<uint32_t, TlmStatus> GetProcessUid(uint32_t pid) const;

    // Unexpected unless the kernel can tell the image's path (and that path still names the file
    // the process runs). Nothing the process itself can write, such as its arguments, is ever
    // taken in its place.
    sarvik::expected<sarvik::PlatformString, TlmStatus> GetProcessImageName(uint32_t pid) const;

    // Millisecond resolution (UtmpxUtils::ConvertToTimePoint). Unexpected as GetProcessUid.
    sarvik::expected<TimePoint, TlmStatus> GetProcessStartTime(uint32_t pid) const;
};

}  // namespace telemetry::macos
