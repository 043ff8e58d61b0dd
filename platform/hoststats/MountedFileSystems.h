#pragma once
// The mount table as the platform's file-system status call lists it (one status record per
// mounted file system, with its type, mount point, mounted-from name and block counts), read on
// Linux from a root folder's "proc/self/mountinfo" and statvfs(3) of each mount point. As the
// platform's list waits on no file system, a mount whose figures would come from a process or a
// server (FUSE, a network file system) or an automount point is listed without figures, never
// asked: a server that stopped answering would otherwise hold the caller for good.
//
//   MountedFileSystems mounts;                 // or MountedFileSystems(fixtureRoot) in a test
//   if (auto list = mounts.read()) for (const auto& fs : *list) use(fs.typeName, fs.blocks * fs.blockSize);
//
// A bind mount (a mount that shows less of its file system than another mount of its device, or
// a second mount of a device already listed; a btrfs subvolume's mount shows that subvolume
// whole) is reported with the platform's type "nullfs", so that its blocks are never counted
// twice. A device-mapper source reads as its kernel block device ("/dev/dm-0", from the root
// folder's "sys/block"). The block size is statvfs's fragment size, the unit of its block counts.
// The free blocks are those a writer can use: what the file system keeps back for root (ext4's
// reserved blocks) is not free space to the disk figures. A mount point that statvfs cannot read
// is left out. Mount points are looked up below the root folder.
// Stateless; any thread.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::hoststats {

struct FileSystemStatus {
    std::string typeName;     // as the kernel names it ("ext4"), or "nullfs" for a bind mount
    std::string mountedOn;    // the mount point
    std::string mountedFrom;  // the device or source ("/dev/sda1", "tmpfs")
    std::uint64_t blocks = 0;
    std::uint64_t freeBlocks = 0;  // available to a writer (f_bavail)
    std::uint64_t blockSize = 0;
};

class MountedFileSystems {
public:
    explicit MountedFileSystems(std::string root = "/");

    // Absent, with errno set, when the mount table cannot be read.
    std::optional<std::vector<FileSystemStatus>> read() const;

private:
    std::string m_root;
};

// The platform's volume-attribute query for the used space of a mounted volume. The kernel here
// has no such attribute: the call always fails with ENOTSUP, so callers take their fallback.
int volumeSpaceUsed(const std::string& mountPoint, std::uint64_t* used);

}  // namespace platform::hoststats
