#pragma once
// One per-user session log found in the shared session-log folder, with the time it was made:
// its birth time, or, on a file system that keeps none, the time in its name.
//
//   auto file = ParseSessionLogFile("/var/.../kv7etlmu-info-501-2024-03-05-091502.txt",
//                                   "kv7etlmu-info-501-2024-03-05-091502.txt");
//   if (file) use((*file)->GetCreateTime());

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "sarvik/base/Expected.h"
#include "sarvik/base/PlatformString.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

inline constexpr uint32_t CleanupSessionLogInterval = 3600;  // seconds

struct SessionLogFile {
    sarvik::PlatformString fileName;
    sarvik::PlatformString fullPath;
    int64_t createTime = 0;  // seconds since the epoch
    uid_t ownerUid = 0;      // from the file's descriptor: whose share of the folder it counts in

    const sarvik::PlatformString& GetFullPath() const noexcept { return fullPath; }
    int64_t GetCreateTime() const noexcept { return createTime; }
};

// The file with the time its name holds (read as local standard time); InvalidFormat when the
// name is not a session log's or its fields cannot be told apart.
sarvik::expected<std::shared_ptr<SessionLogFile>, TlmStatus> ParseSessionLogFile(
    const sarvik::PlatformString& fullPath, const sarvik::PlatformString& fileName);

}  // namespace telemetry
