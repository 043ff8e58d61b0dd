#include "MacOSNative/macOS/Common/AtomicFileWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace macosnative {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return LastError();
    }
    std::error_code failed;
    // mkstemp makes 0600; the file is meant to read as any other file written there would.
    if (fchmod(fd, 0644) != 0) {
        failed = LastError();
    }
    for (std::size_t written = 0; !failed && written < bytes.size();) {
        const ssize_t now = write(fd, bytes.data() + written, bytes.size() - written);
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now < 0) {
            failed = LastError();
            break;
        }
        written += static_cast<std::size_t>(now);
    }
    if (!failed && fsync(fd) != 0) {
        failed = LastError();
    }
    if (close(fd) != 0 && !failed) {
        failed = LastError();
    }
    if (!failed && rename(temporary.c_str(), file.c_str()) != 0) {
        failed = LastError();
    }
    if (failed) {
        unlink(temporary.c_str());
    }
    return failed;
}

}  // namespace macosnative
