#pragma once
// Which kinds of file system answer a call by themselves, and which wait on somebody else: the
// one list every reader of the mount table goes by. A FUSE file system answers through the
// process that serves it, a network file system through its server, and an automount point
// through its automounter, for as long as they stay silent, in a wait that not even SIGKILL ends.
// None of them is asked for figures, watched, or entered by a walk of a folder another user can
// name.
//
//   if (procfs::kindOfFileSystem(mount.fileSystemType) != procfs::FileSystemKind::local) skip(mount);
//   if (procfs::mayWait(mount.fileSystemType)) ...
//
// The type is the kernel's name from mountinfo ("ext4", "fuse.sshfs"). Stateless; any thread.

#include <string_view>

namespace platform::procfs {

enum class FileSystemKind {
    local,      // answered by the kernel alone (ext4, tmpfs, proc, overlay, ...)
    served,     // FUSE in all its forms (a subtype after the dot, fuseblk) and virtiofs
    network,    // NFS, SMB, 9p, AFS, Ceph and the other file systems of a server
    automount,  // autofs: a look mounts what the automounter puts there
};

FileSystemKind kindOfFileSystem(std::string_view fileSystemType);

// Whether a call on the file system can wait on a process or a server: every kind but local.
inline bool mayWait(std::string_view fileSystemType) {
    return kindOfFileSystem(fileSystemType) != FileSystemKind::local;
}

}  // namespace platform::procfs
