// Linux tells the mount of a file through statx (since 5.8); AT_NO_AUTOMOUNT keeps the look
// from mounting what an automounter would put there.
#include "platform/files/MountId.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform::files {

std::uint64_t mountId(int folder, const char* name, std::error_code& ec) {
    ec.clear();
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx facts {};
    if (::statx(folder, name, flags, STATX_MNT_ID, &facts) != 0) {
        ec.assign(errno, std::generic_category());
        return 0;
    }
    if ((facts.stx_mask & STATX_MNT_ID) == 0) {
        ec = std::make_error_code(std::errc::operation_not_supported);
        return 0;
    }
    return facts.stx_mnt_id;
}

}  // namespace platform::files
