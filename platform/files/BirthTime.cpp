// Linux answers birth times only through statx, and only for file systems that record one.
#include "platform/files/BirthTime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform::files {

std::int64_t birthTime(int folder, const char* name, int flags, std::error_code& ec) {
    ec.clear();
    struct statx facts {};
    if (::statx(folder, name, flags, STATX_BTIME, &facts) != 0) {
        ec.assign(errno, std::generic_category());
        return 0;
    }
    if ((facts.stx_mask & STATX_BTIME) == 0) {
        ec = std::make_error_code(std::errc::operation_not_supported);
        return 0;
    }
    return static_cast<std::int64_t>(facts.stx_btime.tv_sec);
}

}  // namespace platform::files
