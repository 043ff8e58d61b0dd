#pragma once
// The mounted file systems with their sizes, as the platform's getfsstat answers them: one
// record per mount, with the file system's kind, what it was mounted from and where, and its
// block counts. Here the table is the kernel's mountinfo with statvfs of each mount point. A
// bind mount shows a file system already listed, so it is reported as the platform's "nullfs"
// (which callers skip), and nothing is counted twice; "devtmpfs" reads as "devfs"; a device is
// named by its kernel block device (FileSystemMounts.h has both rules).
//
//   platform::mounts::MountTable table;                  // or MountTable(fixtureFile, sysBlock)
//   for (const auto& fs : table.fileSystems()) use(fs.f_fstypename, fs.f_blocks * fs.f_bsize);
//   platform::mounts::statfs record = platform::mounts::statfsRecord(fs);   // the C record
//
// A FUSE, network or automount file system is listed without figures, never asked, so that a
// server that does not answer holds nobody (FileSystemMounts.h). The mountinfo file and the
// folder of block devices are constructor arguments so tests can lay out their own. A mount
// whose point cannot be measured is left out; an unreadable table answers none. Any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mounts/Statfs.h"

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
    static constexpr const char* kSysBlock = "/sys/block";

    explicit MountTable(std::filesystem::path mountInfo = kSelfMountInfo, std::filesystem::path sysBlock = kSysBlock);

    // In mount order.
    std::vector<FileSystemRecord> fileSystems() const;

private:
    std::filesystem::path m_mountInfo;
    std::filesystem::path m_sysBlock;
};

// The record in the platform's fixed-size form, its texts cut to fit their arrays.
statfs statfsRecord(const FileSystemRecord& record);

}  // namespace platform::mounts
