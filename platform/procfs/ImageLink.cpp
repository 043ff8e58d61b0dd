#include "platform/procfs/ImageLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace platform::procfs {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// Whether `path` names the very file the link leads to (the image), whatever its name says.
bool isTheImage(const std::string& path, const std::filesystem::path& link) {
    struct stat named {};
    struct stat image {};
    return ::stat(path.c_str(), &named) == 0 && ::stat(link.c_str(), &image) == 0 && named.st_dev == image.st_dev &&
           named.st_ino == image.st_ino;
}

}  // namespace

std::optional<std::string> readImageLink(const std::filesystem::path& link, std::error_code& ec) {
    // The kernel writes at most a page of path: room for most at first, more when it was cut.
    constexpr std::size_t kMostRoom = 64 * 1024;
    for (std::size_t room = 1024;; room *= 4) {
        if (room > kMostRoom) {
            ec = std::make_error_code(std::errc::filename_too_long);
            return std::nullopt;
        }
        std::vector<char> buffer(room);
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 1) {
            ec = std::error_code(length < 0 ? errno : ENOENT, std::generic_category());
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) == buffer.size()) {
            continue;
        }
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.ends_with(kDeletedMark) && !isTheImage(target, link)) {
            target.resize(target.size() - kDeletedMark.size());
        }
        ec.clear();
        return target;
    }
}

}  // namespace platform::procfs
