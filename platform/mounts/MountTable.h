#pragma once
// The mounted file systems with their sizes, as the platform's getfsstat answers them: one
// record per mount, with the file system's kind, what it was mounted from and where, and its
// block counts. Here the table is the kernel's mountinfo with statvfs of each mount point. A
// bind mount shows a file system already listed, so it is reported as the platform's "nullfs"
// (which callers skip), and nothing is counted twice; "devtmpfs" reads as "devfs".
//
//   platform::mounts::MountTable table;                  // or MountTable(fixtureFile) in a test
//   for (const auto& fs : table.fileSystems()) use(fs.f_fstypename, fs.f_blocks * fs.f_bsize);
//
// The mountinfo file is a constructor argument so tests can lay out their own. A mount whose
// point cannot be measured is left out; an unreadable table answers none. Any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::mounts {

struct FileSystemRecord {
    std::string f_fstypename;
    std::string f_mntfromname;
    std::string f_mntonname;
    std::uint64_t f_blocks = 0;
    std::uint64_t f_bfree = 0;
    std::uint64_t f_bavail = 0;
    std::uint32_t f_bsize = 0;
};

class MountTable {
public:
    static constexpr const char* kSelfMountInfo = "/proc/self/mountinfo";

    explicit MountTable(std::filesystem::path mountInfo = kSelfMountInfo);

    // In mount order.
    std::vector<FileSystemRecord> fileSystems() const;

private:
    std::filesystem::path m_mountInfo;
};

}  // namespace platform::mounts
