// Which mount a file lies on, so that a walk down a folder can tell where it would leave the
// folder's own mount. A device number does not tell: a bind mount of the same file system keeps
// the device of the folder around it (macOS, without bind mounts, tells mount points by device).
//
//   std::error_code ec;
//   const std::uint64_t folderMount = platform::files::mountId(folderFd, "", ec);
//   const std::uint64_t entryMount = platform::files::mountId(folderFd, "cache", ec);
//   if (!ec && entryMount != folderMount) { ... "cache" is a mount point: do not go in ...}
//   if (ec == std::errc::operation_not_supported) { ... this kernel tells no mount ids ... }
//
// Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <system_error>

namespace platform::files {

// The id of the mount that holds `name`, taken relative to the opened folder `folder` (or to
// the working folder with AT_FDCWD, or as it is when absolute); "" answers for `folder` itself.
// A link at the last component is not followed; a mount point answers the mount on it, not
// the one below. On failure ec is set and 0 returned: the call's errno, or
// operation_not_supported when the kernel tells no mount ids.
std::uint64_t mountId(int folder, const char* name, std::error_code& ec);

}  // namespace platform::files
