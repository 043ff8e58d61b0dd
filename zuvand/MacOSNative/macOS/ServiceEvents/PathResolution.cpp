#include "MacOSNative/macOS/ServiceEvents/PathResolution.h"

#include <filesystem>
#include <system_error>

namespace macosnative {

std::string resolvingSymlinksInPath(const std::string& path) {
    const std::filesystem::path given(path);
    if (path.empty() || !given.is_absolute()) {
        return path.empty() ? path : given.lexically_normal().string();
    }
    std::error_code failed;
    std::string resolved = std::filesystem::weakly_canonical(given, failed).string();
    if (failed) {
        return given.lexically_normal().string();
    }
    // The standard form names a folder without its trailing separator.
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    return resolved;
}

}  // namespace macosnative
