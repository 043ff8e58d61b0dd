#pragma once
// The kernel's own resolution of a name beneath a folder, which every open of the road makes:
// each component looked up by the kernel from the folder's descriptor, no link of any kind at
// any component, nothing above the folder, and (unless asked) no mount entered. The platform
// spells it O_NOFOLLOW_ANY with openat and a check of the mount; Linux has openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV (since 5.6).
// Internal to the module.
//
//   const int fd = openBeneath(folder, "Library/Logs", O_PATH | O_DIRECTORY, 0, MountCrossing::refused);
//
// A refused name answers as the kernel does: ELOOP for a link, EXDEV for a mount crossed or a
// name above the folder. Stateless; any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::userfiles {

enum class MountCrossing { refused, allowed };

// The new descriptor, or -1 with errno. O_CLOEXEC is always added.
int openBeneath(int folder, std::string_view name, int flags, mode_t mode, MountCrossing crossing);

// Whether `name` may be resolved beneath a folder at all: relative, without "..", "." or an empty
// component (a trailing slash counts as one).
bool isNameBeneath(std::string_view name);

// The kind and mount of what a descriptor (and `name` under it, "" for itself) names, from the
// kernel's cached facts only (AT_STATX_DONT_SYNC, no link followed, nothing automounted), so
// that a file system whose server is silent is not asked.
struct CachedFacts {
    mode_t type = 0;  // S_IFMT bits
    std::uint64_t mountId = 0;
};
std::optional<CachedFacts> cachedFactsOf(int folder, const char* name, std::error_code& ec);

}  // namespace platform::userfiles
