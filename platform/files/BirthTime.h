// When a file was made, as its file system recorded it (macOS keeps it in every stat record;
// other systems only in an extended one, and not every file system keeps it at all).
//
//   std::error_code ec;
//   const std::int64_t made = platform::files::birthTime(folderFd, "log.txt", AT_SYMLINK_NOFOLLOW, ec);
//   if (ec == std::errc::operation_not_supported) { ... this file system keeps no birth time ... }
//
// Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <system_error>

namespace platform::files {

// The birth time of `name` in seconds since the epoch. `name` is taken relative to the opened
// folder `folder` (or to the working folder with AT_FDCWD, or as it is when absolute); `flags`
// are those of fstatat(2): 0, or AT_SYMLINK_NOFOLLOW to answer for a link itself. On failure
// ec is set and 0 returned: the call's errno, or operation_not_supported when the file exists
// but its file system keeps no birth time.
std::int64_t birthTime(int folder, const char* name, int flags, std::error_code& ec);

}  // namespace platform::files
