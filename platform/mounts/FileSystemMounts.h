#pragma once
// The three rules every reader of the kernel's mount table follows to list file systems as the
// platform lists volumes:
//   - Which mount shows a file system whole. Of the mounts of one device the one showing the
//     widest part of it (the shortest root within the file system, the first of equals) is the
//     file system; every other mount of that device is a bind or a second mount of it, which the
//     platform lists as "nullfs", so that no block is counted twice. A btrfs mount of a
//     subvolume ("subvol=/@" among its options, root "/@") shows that subvolume whole.
//   - Which name a mounted device has. The platform names a volume by its device node, the
//     kernel's block device: a device-mapper name (LVM, dm-crypt: "/dev/mapper/vg-root") reads
//     as the kernel's name of that device ("/dev/dm-0", from /sys/block/dm-*/dm/name).
//   - Which mounts are asked for their figures. The platform lists volumes without waiting on
//     any of them (MNT_NOWAIT). Here statvfs of a FUSE file system waits for the process that
//     serves it, and that of a network file system for its server, for as long as they stay
//     silent, in a wait that not even SIGKILL ends; statvfs of an automount point mounts it.
//     Those mounts are listed without figures: none of them is a disk of the machine, and a dead
//     server then costs nothing.
//
//   const auto whole = showsWholeFileSystem(mounts);          // one flag per mount, in order
//   std::string device = kernelDeviceName(mount.source);      // "/dev/dm-0"
//   if (!procfs::mayWait(mount.fileSystemType)) statvfs(...);   // platform/procfs/FileSystemKind.h
//
// Stateless; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/procfs/MountInfo.h"

namespace platform::mounts {

// For each mount, in order: true when it shows its file system whole.
std::vector<bool> showsWholeFileSystem(const std::vector<procfs::MountInfoEntry>& mounts);

// The part of its file system a mount shows, from the file system's root (a btrfs subvolume's
// mount counts from the subvolume).
std::string rootWithinFileSystem(const procfs::MountInfoEntry& mount);

// The source as the kernel's block device names it, when it is a device-mapper name that
// `sysBlock` (the folder of block devices) knows; otherwise the source unchanged.
std::string kernelDeviceName(const std::string& source, const std::filesystem::path& sysBlock = "/sys/block");

}  // namespace platform::mounts
