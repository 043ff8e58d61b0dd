/*
 * Copies the mount table once into a flat list and answers from that list alone, by linear search
 * in table order; a read error is dropped, which leaves the list empty.
 */
#include "platform/userfiles/MountMap.h"

#include "platform/procfs/MountInfo.h"

namespace platform::userfiles {
namespace {

// Whether `mountPoint` is `path` or a folder above it, component by component.
bool isOnTheWay(std::string_view mountPoint, std::string_view path) {
    // The root already ends in its slash, so the test below would fail it: in "/home", path[1] is
    // 'h'.
    if (mountPoint == "/") {
        return true;
    }
    // "/home/al" begins "/home/alice", but the next character is 'i', so it is no folder above it;
    // "/home" is.
    return path.starts_with(mountPoint) && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

MountMap MountMap::read(const std::filesystem::path& mountInfo) {
    MountMap map;
    std::error_code error;
    if (const auto table = procfs::readMountInfo(mountInfo, error)) {
        for (const auto& mount : *table) {
            map.m_mounts.push_back({mount.mountId, mount.mountPoint, procfs::kindOfFileSystem(mount.fileSystemType)});
        }
    }
    return map;
}

std::optional<procfs::FileSystemKind> MountMap::kindOf(std::uint64_t mountId) const {
    for (const auto& mount : m_mounts) {
        if (mount.mountId == mountId) {
            return mount.kind;
        }
    }
    return std::nullopt;
}

// The pointer leads into this map's own list, so it must not outlive the map.
const MountedFileSystem* MountMap::waitingOnTheWay(std::string_view absolutePath) const {
    for (const auto& mount : m_mounts) {
        if (mount.kind != procfs::FileSystemKind::local && isOnTheWay(mount.mountPoint, absolutePath)) {
            return &mount;
        }
    }
    return nullptr;
}

}  // namespace platform::userfiles
