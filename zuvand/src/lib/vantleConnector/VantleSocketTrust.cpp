/*
 * Tests the peer's user id first, then each folder from the socket's resolved parent up to the
 * root, and returns the first reason to refuse as text, or nothing when all tests pass. A system
 * call that fails is a refusal too, so a fact that cannot be read does not count as a pass.
 */
#include "src/lib/vantleConnector/VantleSocketTrust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace telemetry {

std::optional<std::string> VantleSocketTrust::Refusal(const std::string& socketPath, int fd,
                                                      DomainSocketOSInterface& os) {
    uid_t uid = 0;
    if (os.I_getpeereid(fd, uid) != 0) {
        return fmt::format("cannot read the peer's credentials, error {} ({})", std::strerror(errno), errno);
    }
    if (uid != 0)
        return fmt::format("the peer runs as user {}, not root", uid);
    return FolderRefusal(socketPath);
}

std::optional<std::string> VantleSocketTrust::FolderRefusal(const std::string& socketPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The real folders count: a link on the way could lead through a folder anyone may change.
    fs::path folder = fs::canonical(fs::path(socketPath).parent_path(), ec);
    if (ec)
        return fmt::format("cannot resolve its folder, error {} ({})", ec.message(), ec.value());
    while (true) {
        struct stat facts {};
        if (::stat(folder.c_str(), &facts) != 0) {
            return fmt::format("cannot read folder '{}', error {} ({})", folder.string(), std::strerror(errno), errno);
        }
        if (facts.st_uid != 0)
            return fmt::format("folder '{}' is owned by user {}, not root", folder.string(), facts.st_uid);
        if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return fmt::format("folder '{}' is writable by group or others", folder.string());
        }
        // The exit comes after the tests, so the root folder is tested as well: for /a/b the loop
        // visits /a/b, /a and /. The root's parent is the root itself, so without this exit the
        // loop would not end.
        if (folder == folder.root_path())
            return std::nullopt;
        folder = folder.parent_path();
    }
}

}  // namespace telemetry
