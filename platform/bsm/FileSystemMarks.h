#pragma once
// The file systems a fanotify group watches for exec-opens: one mark per mounted file system
// (FAN_MARK_FILESYSTEM, so every mount of it counts), taken from this process's mount table and
// followed as that table changes (poll its file for POLLPRI, then follow()).
//
//   FileSystemMarks marks(group, FAN_OPEN_EXEC);
//   marks.follow();                       // at start and after each change of the table
//   marks.marked();                       // file systems watched
//
// A root program must not wait on a file system that a user's daemon or another machine serves:
// the kernel opens each reported file for the group's reader, and that open would wait on them.
// So FUSE file systems, network file systems and automount points are not marked, nor is any
// mount below one of them; an exec from them goes without an exec-open. A mount point is reached
// by a lookup that the kernel answers from its cache alone and that follows no link
// (RESOLVE_CACHED, RESOLVE_NO_SYMLINKS; a plain lookup without a link at the end on a kernel
// without them), and marked only when that lookup lands on the very mount the table names. A
// mount that the kernel would have to look up anew (sysfs) is left out: no program runs from it.
// The owner's thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace platform::bsm {

class FileSystemMarks {
public:
    FileSystemMarks(int group, std::uint64_t mask, std::filesystem::path mountTable = "/proc/self/mountinfo");

    // Marks the file systems of the mounts that were not in the table the last time.
    void follow();
    std::size_t marked() const { return m_markedDevices.size(); }
    // The error of the last mark the kernel refused (EINVAL: no exec-opens or file-system marks).
    int lastRefusal() const { return m_lastRefusal; }

private:
    // True when the mount's file system is marked now.
    bool mark(const std::string& mountPoint, std::uint64_t mountId, bool belowWaiting);

    int m_group;
    std::uint64_t m_mask;
    std::filesystem::path m_mountTable;
    std::unordered_set<std::uint64_t> m_mounts;         // ids in the table last read
    std::unordered_set<std::uint64_t> m_markedDevices;  // of mounts in that table
    int m_lastRefusal = 0;
};

}  // namespace platform::bsm
