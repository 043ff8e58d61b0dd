/*
 * Turns a single stat call into an identity, so its four values come from one look at the file.
 */
#include "platform/codesign/FileIdentity.h"

#include <sys/stat.h>

namespace platform::codesign {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    // Seconds and nanoseconds are joined without rounding: 5 s and 20 ns give 5000000020 ns.
    const auto changed = std::chrono::seconds(facts.st_ctim.tv_sec) + std::chrono::nanoseconds(facts.st_ctim.tv_nsec);
    return FileIdentity{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino),
                        static_cast<std::int64_t>(facts.st_size), WallTime(changed)};
}

}  // namespace platform::codesign
