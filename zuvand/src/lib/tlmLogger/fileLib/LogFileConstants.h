#pragma once
// The fixed numbers of the log-file format: the byte-order mark every new file starts with, the
// file extension, the free-space margin kept on the disk and the bounds a policy is held within.

#include <array>
#include <cstdint>
#include <string_view>

namespace telemetry {

inline constexpr std::array<unsigned char, 3> BOM_UTF8 = {0xEF, 0xBB, 0xBF};
inline constexpr std::string_view LogFileSurfix = ".txt";

// A new file is only started while the disk keeps this much free beyond the file's own limit.
inline constexpr uint64_t kFreeSpaceMargin = 10485760;

inline constexpr uint64_t kMaxFileAgeService = 31536000;  // 365 days
inline constexpr uint64_t kMaxFileAgeSession = 2592000;   // 30 days
inline constexpr uint64_t kMinFileSize = 1048576;
inline constexpr uint64_t kMaxFileSize = 52428800;
inline constexpr int32_t kMinFileCount = 1;
inline constexpr int32_t kMaxFileCount = 30;

// New files are private to their writer: group may read service logs, nobody else.
inline constexpr unsigned kServiceLogFileMode = 0640;
inline constexpr unsigned kSessionLogFileMode = 0600;

}  // namespace telemetry
