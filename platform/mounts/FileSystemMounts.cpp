// The options of a btrfs mount name its subvolume ("subvol=/@"); the mount's root is then that
// subvolume's path, and only what lies below it is a bind.
#include "platform/mounts/FileSystemMounts.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::mounts {
namespace {

// The name must be followed directly by an equals sign, so asking for "subvol" passes over
// "subvolid=256". An option without a value is not found.
std::optional<std::string> optionValue(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=') {
            return std::string(option.substr(name.size() + 1));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        options.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

}  // namespace

// With subvol=/@ a root of "/@" becomes "/" and "/@/home" becomes "/home". Other file systems, and
// roots outside the subvolume, keep their root as it is.
std::string rootWithinFileSystem(const procfs::MountInfoEntry& mount) {
    if (mount.fileSystemType != "btrfs") {
        return mount.root;
    }
    const auto subvolume = optionValue(mount.superOptions, "subvol");
    if (!subvolume || subvolume->empty() || *subvolume == "/") {
        return mount.root;
    }
    if (mount.root == *subvolume) {
        return "/";
    }
    // The slash check keeps "/@home" from being taken as lying below "/@".
    if (mount.root.size() > subvolume->size() && mount.root.starts_with(*subvolume) &&
        mount.root[subvolume->size()] == '/') {
        return mount.root.substr(subvolume->size());
    }
    return mount.root;
}

// The result runs parallel to the mounts and marks one mount per device number: the one with the
// shortest root, even if that is not "/".
std::vector<bool> showsWholeFileSystem(const std::vector<procfs::MountInfoEntry>& mounts) {
    std::vector<std::string> roots;
    roots.reserve(mounts.size());
    // device -> index of its widest mount
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> widest;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        roots.push_back(rootWithinFileSystem(mounts[i]));
        const auto [at, added] = widest.emplace(std::pair(mounts[i].major, mounts[i].minor), i);
        // Strictly shorter, so among equal roots the first mount listed stays.
        if (!added && roots[i].size() < roots[at->second].size()) {
            at->second = i;
        }
    }
    std::vector<bool> whole(mounts.size(), false);
    for (const auto& [device, index] : widest) {
        whole[index] = true;
    }
    return whole;
}

// Finds the dm- device whose dm/name file holds the mapper name, so "/dev/mapper/root" may become
// "/dev/dm-0". When nothing matches or the folder cannot be read, the source comes back unchanged.
std::string kernelDeviceName(const std::string& source, const std::filesystem::path& sysBlock) {
    static constexpr std::string_view kMapper = "/dev/mapper/";
    if (!source.starts_with(kMapper) || source.size() == kMapper.size()) {
        return source;
    }
    const std::string_view name = std::string_view(source).substr(kMapper.size());
    std::error_code error;
    // The error_code forms keep a missing folder from throwing; the loop just ends.
    for (std::filesystem::directory_iterator it(sysBlock, error), end; !error && it != end; it.increment(error)) {
        const std::string device = it->path().filename().string();
        // An unreadable name file gives no value, which never equals the name, so that device is
        // passed over.
        if (device.starts_with("dm-") && firstLine(it->path() / "dm/name") == name) {
            return "/dev/" + device;
        }
    }
    return source;
}

}  // namespace platform::mounts
