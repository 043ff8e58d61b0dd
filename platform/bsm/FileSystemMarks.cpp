// A mount point is opened as a path-only descriptor, checked against the table's mount id (from
// the descriptor's fdinfo, which asks nothing of the file system), and marked through its
// "/proc/self/fd" link, which the kernel resolves to that very mount.
#include "platform/bsm/FileSystemMarks.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/procfs/FileSystemKind.h"
#include "platform/procfs/KernelFile.h"
#include "platform/procfs/KeyValueText.h"
#include "platform/procfs/MountInfo.h"

namespace platform::bsm {
namespace {

// Major above minor, the same packing as identityIn() in ExecOpenWatch.cpp: device 253:2 becomes
// 0xFD00000002.
std::uint64_t deviceOf(const procfs::MountInfoEntry& mount) {
    return static_cast<std::uint64_t>(mount.major) << 32 | mount.minor;
}

// Strictly below: a mount point is not below itself. The check for '/' after the prefix keeps
// "/mnt/ab" from counting as below "/mnt/a". The root needs its own case, as its slash is already
// part of the prefix.
bool isBelow(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") {
        return path != "/";
    }
    return path.size() > mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           path[mountPoint.size()] == '/';
}

// A path-only descriptor of the mount point, or -1. A kernel without cached lookups gets a plain
// one where `plainAllowed`.
int openMountPoint(const std::string& mountPoint, bool plainAllowed) {
    // Shared by all calls in the process: once the kernel has shown that it lacks the lookup,
    // later calls go straight to the plain one.
    static std::atomic<bool> cachedLookups{true};
    if (cachedLookups) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_CACHED | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long descriptor = ::syscall(SYS_openat2, AT_FDCWD, mountPoint.c_str(), &how, sizeof how);
        // Only these three errors mean that the kernel does not know the call or a flag. Others,
        // such as EAGAIN for a path that is not cached, are final: a plain lookup after them could
        // do the very waiting that the cached one avoids.
        if (descriptor >= 0 || (errno != ENOSYS && errno != EINVAL && errno != E2BIG)) {
            return static_cast<int>(descriptor);
        }
        cachedLookups = false;
    }
    if (!plainAllowed) {
        return -1;
    }
    return ::open(mountPoint.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Nothing when the id cannot be read. That equals no mount id, so mark() then leaves the mount
// alone.
std::optional<std::uint64_t> mountIdOf(int descriptor) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", descriptor);
    char text[512];
    const auto info = procfs::readKernelFileInto(path, text, sizeof text);
    if (!info) {
        return std::nullopt;
    }
    return procfs::KeyValueText(*info).number("mnt_id");
}

}  // namespace

FileSystemMarks::FileSystemMarks(int group, std::uint64_t mask, std::filesystem::path mountTable)
    : m_group(group), m_mask(mask), m_mountTable(std::move(mountTable)) {}

// An unreadable table changes nothing: the marks and both sets stay as the last reading left them.
void FileSystemMarks::follow() {
    std::error_code error;
    const auto table = procfs::readMountInfo(m_mountTable, error);
    if (!table) {
        return;
    }
    // Gathered in a pass of its own, so the result does not depend on whether a mount is listed
    // before or after the one it lies below.
    std::vector<std::string> waiting;
    for (const auto& mount : *table) {
        if (procfs::mayWait(mount.fileSystemType)) {
            waiting.push_back(mount.mountPoint);
        }
    }
    // Built anew from this table, so mounts that are gone drop out and marked() counts only
    // devices still mounted.
    std::unordered_set<std::uint64_t> mounts;
    std::unordered_set<std::uint64_t> devices;
    for (const auto& mount : *table) {
        mounts.insert(mount.mountId);
        const std::uint64_t device = deviceOf(mount);
        // One mark serves the whole device, so its further mounts are skipped, but only after a
        // success: when the first mount of a device cannot be marked, the next one gets its try.
        if (devices.count(device) != 0 || procfs::mayWait(mount.fileSystemType)) {
            continue;
        }
        // Marked before, through this mount: the mark lasts as long as the file system.
        const bool kept = m_mounts.count(mount.mountId) != 0 && m_markedDevices.count(device) != 0;
        // Both must be known. A known device under a new mount id may be another file system that
        // was given the old number, so it is marked again. A device that failed is not in the set
        // and is tried at each follow().
        if (kept) {
            devices.insert(device);
            continue;
        }
        bool below = false;
        for (const auto& point : waiting) {
            below = below || isBelow(mount.mountPoint, point);
        }
        if (mark(mount.mountPoint, mount.mountId, below)) {
            devices.insert(device);
        }
    }
    // Replaced only after the loop, which compares each mount with the previous table.
    m_mounts = std::move(mounts);
    m_markedDevices = std::move(devices);
}

bool FileSystemMarks::mark(const std::string& mountPoint, std::uint64_t mountId, bool belowWaiting) {
    const int descriptor = openMountPoint(mountPoint, !belowWaiting);
    if (descriptor < 0) {
        return false;
    }
    bool marked = false;
    // The lookup may land on another mount, for instance one mounted over the same point; the ids
    // differ then and nothing is marked.
    if (mountIdOf(descriptor) == mountId) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        marked = ::fanotify_mark(m_group, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, m_mask, AT_FDCWD, link) == 0;
        if (!marked) {
            // Saved before the close, which may change errno.
            m_lastRefusal = errno;
        }
    }
    ::close(descriptor);
    return marked;
}

}  // namespace platform::bsm
