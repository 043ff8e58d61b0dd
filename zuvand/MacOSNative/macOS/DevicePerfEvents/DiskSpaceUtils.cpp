// Sums that would pass the u64 range saturate; the result is then (0, 0) or a full disk, never a wrap.
#include "MacOSNative/macOS/DevicePerfEvents/DiskSpaceUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// Works out how much of the fixed disks is free by joining two provider answers on device names.
// Each mounted file system's device path is cut down to its last component, which is looked up
// among the media. APFS file systems are then handled per container and others per medium. Running
// used and total sums meet at the end, where the free megabytes and percent are derived. The two
// sets that remember what has been counted live for one call, so the result doesn't depend on
// earlier calls.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

bool isHex(char c) {
    // The cast matters because isxdigit is undefined for negative values, which a plain char above
    // 0x7f can be.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The last path component of a URL text, or absent when the text is no URL (empty, or holding a
// character a URL may not hold unescaped, such as a blank).
std::optional<std::string> lastPathComponent(const std::string& text) {
    // The percent sign is missing here on purpose, as the loop handles it in its own branch. Bytes
    // outside ASCII are not listed either, so they make the text no URL.
    static const std::string allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    if (text.empty()) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%') {
            // An escape needs two more characters, so "%4" at the end of the text is refused
            // before the hex tests could read past it. The escape is checked but stays undecoded
            // in the result.
            if (at + 2 >= text.size() || !isHex(text[at + 1]) || !isHex(text[at + 2])) {
                return std::nullopt;
            }
        } else if (allowed.find(text[at]) == std::string::npos) {
            return std::nullopt;
        }
    }
    std::string path = text.substr(0, text.find_first_of("?#"));
    if (const auto colon = path.find(':'); colon != std::string::npos && path.find('/') > colon) {
        path = path.substr(colon + 1);  // a scheme
    }
    // After two slashes comes a host, which runs to the next slash: "//host/share" leaves
    // "/share", and "///dev/disk1" has an empty host and leaves "/dev/disk1".
    if (path.rfind("//", 0) == 0) {
        const auto slash = path.find('/', 2);
        path = slash == std::string::npos ? std::string() : path.substr(slash);  // an authority
    }
    // Trailing slashes would make the last component empty. The size test keeps a lone "/" whole
    // and also keeps back() from being called on an empty string.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isFixed(const MediaDevicePerfInfo& medium) {
    return !medium.isRemovable && !medium.isEjectable;
}

}  // namespace

std::optional<std::pair<double, float>> DiskSpaceUtils::getDiskSpaceInfo(
    IMediaDevicePerfInfoProvider& mediaInfoProvider, IFileSystemPerfInfoProvider& fileSystemInfoProvider) {
    const auto media = mediaInfoProvider.tryGetPerfInfo();
    const auto fileSystems = fileSystemInfoProvider.tryGetPerfInfo();
    if (!media || !fileSystems) {
        return std::nullopt;
    }
    // The map holds pointers into the media list, which stays alive and unchanged until the
    // function returns. When two media share a name, the later one wins.
    std::map<std::string, const MediaDevicePerfInfo*> byName;
    for (const auto& medium : *media) {
        byName[medium.bsdName] = &medium;
    }
    const auto find = [&](const std::string& name) -> const MediaDevicePerfInfo* {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    };
    std::uint64_t used = 0;
    std::uint64_t total = 0;
    std::set<std::string> countedWholeDisks;
    std::set<std::string> countedPaths;
    for (const auto& fileSystem : *fileSystems) {
        const auto leaf = lastPathComponent(fileSystem.devicePath);
        if (!leaf) {
            std::printf("invalid device name %s\n", fileSystem.devicePath.c_str());
            std::fflush(stdout);
            continue;
        }
        // Outside APFS a file system is matched to its own medium, say "disk2s1", and brings its
        // own total. A path that names no known medium is skipped without a log line.
        if (lowered(fileSystem.type) != "apfs") {
            const auto* medium = find(*leaf);
            if (!medium || !isFixed(*medium)) {
                continue;
            }
            used = saturatingAdd(used, fileSystem.usedBytes);
            total = saturatingAdd(total, fileSystem.totalBytes);
            continue;
        }
        // APFS volumes share the space of their container, so the total must come from the whole
        // disk's medium and not from the volume's own figure, which would be added again for each
        // volume.
        const auto whole = CommonUtils::deviceName(fileSystem.devicePath);
        const auto* container = whole ? find(*whole) : nullptr;
        if (!container || !container->isWhole || !isFixed(*container)) {
            continue;
        }
        // This comes before the checks for repeated volumes, so the container's size is counted
        // even if this volume's used bytes are then skipped.
        if (countedWholeDisks.insert(*whole).second) {
            total = saturatingAdd(total, container->size);
        }
        // Must run before the group path is inserted below. A volume whose group path equals its
        // own device path would otherwise find itself already counted.
        if (countedPaths.count(fileSystem.devicePath) != 0) {
            continue;
        }
        if (const auto* volume = find(*leaf); volume && volume->volGroupMntPath) {
            // Volumes of one group carry the same group path, so the second insert fails and that
            // volume is skipped. The set mixes group paths with device paths, so a volume mounted
            // from the group path itself is caught too, by the check above.
            if (!countedPaths.insert(*volume->volGroupMntPath).second) {
                continue;
            }
        }
        countedPaths.insert(fileSystem.devicePath);
        used = saturatingAdd(used, fileSystem.usedBytes);
    }
    // Also keeps the percent below from dividing by zero.
    if (total == 0) {
        Logger::shared().logWith(Logger::error, "Could not determine total diskspace available.");
        return std::nullopt;
    }
    // Both sums are unsigned, so the subtraction below would wrap to a huge number without this
    // branch.
    if (used > total) {
        Logger::shared().logWith(Logger::error, "Used disk space greater than total available disk space");
        Logger::shared().logWith(Logger::error, "Setting disk free space to 0 MB");
        Logger::shared().logWith(Logger::error, "Setting disk free space percent to 0%");
        return std::make_pair(0.0, 0.0f);
    }
    const std::uint64_t free = total - used;
    // Multiplying by 100, rounding and dividing again keeps two decimals: 123456789 free bytes are
    // 117.7376 MB and give 117.74.
    const double megabytes = std::round(static_cast<double>(free) / 1048576.0 * 100.0) / 100.0;
    const float percent = std::round(static_cast<float>(free) / static_cast<float>(total) * 100.0f * 100.0f) / 100.0f;
    return std::make_pair(megabytes, percent);
}

}  // namespace macosnative
