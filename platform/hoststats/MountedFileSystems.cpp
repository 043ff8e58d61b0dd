// Which mount of a device is its file system, the device's name, and which mounts are asked
// for their figures follow the mount table's rules (platform/mounts/FileSystemMounts.h).
#include "platform/hoststats/MountedFileSystems.h"

#include <sys/statvfs.h>

#include <utility>

#include "platform/mounts/FileSystemMounts.h"
#include "platform/procfs/FileSystemKind.h"
#include "platform/procfs/MountInfo.h"

namespace platform::hoststats {

// Trailing slashes go, so that appending an absolute mount point gives one separator: "/fix//"
// becomes "/fix". A lone "/" is kept and handled separately where paths are joined.
MountedFileSystems::MountedFileSystems(std::string root) : m_root(std::move(root)) {
    while (m_root.size() > 1 && m_root.back() == '/') {
        m_root.pop_back();
    }
}

std::optional<std::vector<FileSystemStatus>> MountedFileSystems::read() const {
    std::error_code error;
    const auto mounts = procfs::readMountInfo(m_root + (m_root == "/" ? "" : "/") + "proc/self/mountinfo", error);
    if (!mounts) {
        // A failure that carries no error code still has to set errno, so ENOENT stands in.
        errno = error.value() != 0 ? error.value() : ENOENT;
        return std::nullopt;
    }
    std::vector<FileSystemStatus> list;
    // Worked out over the full table before the loop, since whether a mount is a bind mount
    // depends on the other mounts. The result is indexed in step with the table.
    const std::vector<bool> whole = mounts::showsWholeFileSystem(*mounts);
    const std::string sysBlock = m_root + (m_root == "/" ? "" : "/") + "sys/block";
    for (std::size_t i = 0; i < mounts->size(); ++i) {
        const procfs::MountInfoEntry& mount = (*mounts)[i];
        FileSystemStatus status;
        status.mountedOn = mount.mountPoint;
        status.mountedFrom = mounts::kernelDeviceName(mount.source, sysBlock);
        status.typeName = whole[i] ? mount.fileSystemType : "nullfs";
        // This test must come before statvfs, which could block on such a mount. The record goes
        // out with its block counts at 0.
        if (procfs::mayWait(mount.fileSystemType)) {
            list.push_back(std::move(status));
            continue;
        }
        const std::string lookedUp = m_root == "/" ? status.mountedOn : m_root + status.mountedOn;
        struct statvfs figures {};
        if (::statvfs(lookedUp.c_str(), &figures) != 0) {
            continue;
        }
        status.blocks = figures.f_blocks;
        status.freeBlocks = figures.f_bavail;
        status.blockSize = figures.f_frsize;
        list.push_back(std::move(status));
    }
    return list;
}

// The output argument is left untouched, so callers must test the return value before using it.
int volumeSpaceUsed(const std::string&, std::uint64_t*) {
    errno = ENOTSUP;
    return -1;
}

}  // namespace platform::hoststats
