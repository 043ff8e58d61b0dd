/*
 * Opens names under a folder descriptor with openat2, checks names as text, and reads an entry's
 * type and mount id with statx. The functions share no state and do not call one another:
 * openBeneath applies only the kernel's rules, so a caller that wants isNameBeneath's stricter
 * ones must ask it first.
 */
#include "platform/userfiles/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::userfiles {

int openBeneath(int folder, std::string_view name, int flags, mode_t mode, MountCrossing crossing) {
    const std::string text(name);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (crossing == MountCrossing::refused) {
        how.resolve |= RESOLVE_NO_XDEV;
    }
    for (;;) {
        const long opened = ::syscall(SYS_openat2, folder, text.c_str(), &how, sizeof how);
        // Only an interrupted call is repeated; any other failure returns -1 with errno as the
        // kernel set it.
        if (opened >= 0 || errno != EINTR) {
            return static_cast<int>(opened);
        }
    }
}

bool isNameBeneath(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    for (;;) {
        const auto slash = name.find('/');
        const auto component = name.substr(0, slash);
        // "a//b" fails here on its second component, and "a/" on the empty rest after its slash.
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        name.remove_prefix(slash + 1);
    }
}

std::optional<CachedFacts> cachedFactsOf(int folder, const char* name, std::error_code& ec) {
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx facts {};
    if (::statx(folder, name, flags, STATX_TYPE | STATX_MNT_ID, &facts) != 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    // The kernel marks in stx_mask what it filled in. Without this check an unsupported mount id
    // would pass as a real one.
    if ((facts.stx_mask & STATX_MNT_ID) == 0) {
        ec = std::make_error_code(std::errc::operation_not_supported);
        return std::nullopt;
    }
    ec.clear();
    return CachedFacts{static_cast<mode_t>(facts.stx_mode & S_IFMT), facts.stx_mnt_id};
}

}  // namespace platform::userfiles
