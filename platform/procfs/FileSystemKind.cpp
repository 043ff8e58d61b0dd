/*
 * Sorts a mount's type name by exact, case-sensitive comparison with two fixed lists and the
 * single name "autofs". A name that matches nothing ends as local, so another remote type needs an
 * entry here before mayWait answers true for it.
 */
#include "platform/procfs/FileSystemKind.h"

#include <algorithm>
#include <iterator>

namespace platform::procfs {
namespace {

// virtiofs is FUSE over a host's daemon.
constexpr std::string_view kServed[] = {"fuse", "fuseblk", "virtiofs"};
constexpr std::string_view kNetwork[] = {"nfs",  "nfs4", "cifs",   "smb3",     "smbfs", "ncpfs",  "9p",       "afs",
                                         "ceph", "coda", "lustre", "orangefs", "gpfs",  "beegfs", "glusterfs"};

bool among(std::string_view type, const std::string_view* begin, const std::string_view* end) {
    return std::find(begin, end, type) != end;
}

}  // namespace

FileSystemKind kindOfFileSystem(std::string_view fileSystemType) {
    // The dot in the prefix matters: "fuse.sshfs" is served, while "fusectl" matches neither
    // prefix nor list.
    if (fileSystemType.starts_with("fuse.") || among(fileSystemType, std::begin(kServed), std::end(kServed))) {
        return FileSystemKind::served;
    }
    if (among(fileSystemType, std::begin(kNetwork), std::end(kNetwork))) {
        return FileSystemKind::network;
    }
    if (fileSystemType == "autofs") {
        return FileSystemKind::automount;
    }
    return FileSystemKind::local;
}

}  // namespace platform::procfs
