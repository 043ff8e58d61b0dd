// Resolved one component at a time, as realpath does, but never looking at a component that is
// or lies on a mount that may not answer (platform/userfiles' mount table): a job's program path
// is the job file's text, and a user's job may name a path on a mount of that user's whose
// server never answers. From such a component on, the path stays as written.
#include "MacOSNative/macOS/ServiceEvents/PathResolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "MacOSNative/macOS/Common/UserFolderLook.h"

namespace macosnative {
namespace {

// More links than any real path holds: a loop of links.
constexpr int kMostLinks = 40;

std::deque<std::string> Components(const std::filesystem::path& path) {
    std::deque<std::string> components;
    // ".." is taken at its place in the walk: after a link it leads out of the link's target.
    for (const auto& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            components.push_back(part.string());
        }
    }
    return components;
}

}  // namespace

std::string resolvingSymlinksInPath(const std::string& path) {
    const std::filesystem::path given(path);
    if (path.empty() || !given.is_absolute()) {
        return path.empty() ? path : given.lexically_normal().string();
    }
    std::optional<UserFolderLook> own;
    const auto& mounts = UserFolderLook::currentOr(own).mounts();
    std::deque<std::string> rest = Components(given);
    std::filesystem::path resolved = "/";
    int links = 0;
    while (!rest.empty()) {
        const std::string component = std::move(rest.front());
        rest.pop_front();
        if (component == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const std::filesystem::path next = resolved / component;
        struct stat facts {};
        if (mounts.waitingOnTheWay(next.string()) != nullptr || ::lstat(next.c_str(), &facts) != 0) {
            // What is not there (or may not be asked) stays as written.
            resolved = next;
            for (const auto& part : rest) {
                resolved /= part;
            }
            break;
        }
        if (!S_ISLNK(facts.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMostLinks) {
            return given.lexically_normal().string();
        }
        std::string target(static_cast<std::size_t>(facts.st_size > 0 ? facts.st_size : 4096), '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length <= 0) {
            return given.lexically_normal().string();
        }
        target.resize(static_cast<std::size_t>(length));
        auto expanded = Components(target);
        expanded.insert(expanded.end(), rest.begin(), rest.end());
        rest = std::move(expanded);
        if (std::filesystem::path(target).is_absolute()) {
            resolved = "/";
        }
    }
    std::string text = resolved.lexically_normal().string();
    // The standard form names a folder without its trailing separator.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace macosnative
