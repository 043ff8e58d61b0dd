// Of the mounts of one device, the one showing the widest part of it is the file system; the
// others are bind mounts of it (FileSystemMounts.h).
#include "platform/mounts/MountTable.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/mounts/FileSystemMounts.h"
#include "platform/procfs/FileSystemKind.h"
#include "platform/procfs/MountInfo.h"

namespace platform::mounts {
namespace {

std::string platformTypeName(const std::string& type) {
    return type == "devtmpfs" ? "devfs" : type;
}

template <std::size_t Capacity>
void copyCut(const std::string& text, char (&array)[Capacity]) {
    // Zeroing the whole array first is what ends the text: at most Capacity - 1 bytes are copied
    // over it, so the last byte stays NUL. A type name of 20 characters keeps its first 15 in the
    // 16-byte array.
    std::memset(array, 0, Capacity);
    std::memcpy(array, text.data(), std::min(text.size(), Capacity - 1));
}

}  // namespace

MountTable::MountTable(std::filesystem::path mountInfo, std::filesystem::path sysBlock)
    : m_mountInfo(std::move(mountInfo)), m_sysBlock(std::move(sysBlock)) {}

std::vector<FileSystemRecord> MountTable::fileSystems() const {
    std::error_code error;
    // A table that cannot be read becomes an empty one, so the loop below has nothing to do; the
    // error itself is not passed on.
    const auto mounts = procfs::readMountInfo(m_mountInfo, error).value_or(std::vector<procfs::MountInfoEntry>());
    // Judged over the whole table before the loop, since a wider mount of the same device may come
    // later. whole[i] belongs to mounts[i].
    const std::vector<bool> whole = showsWholeFileSystem(mounts);

    std::vector<FileSystemRecord> records;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const procfs::MountInfoEntry& mount = mounts[i];
        FileSystemRecord record;
        record.f_fstypename = whole[i] ? platformTypeName(mount.fileSystemType) : "nullfs";
        record.f_mntfromname = kernelDeviceName(mount.source, m_sysBlock);
        record.f_mntonname = mount.mountPoint;
        // Asks about the kernel's type, not the record's: a bind of a FUSE folder already reads
        // "nullfs" there, yet must not be measured either.
        if (!procfs::mayWait(mount.fileSystemType)) {
            struct statvfs stats {};
            if (statvfs(mount.mountPoint.c_str(), &stats) != 0)
                continue;
            // statvfs counts blocks in units of f_frsize; f_bsize stands in only when that is
            // zero.
            record.f_bsize = static_cast<std::uint32_t>(stats.f_frsize ? stats.f_frsize : stats.f_bsize);
            record.f_blocks = stats.f_blocks;
            record.f_bfree = stats.f_bfree;
            record.f_bavail = stats.f_bavail;
        }
        records.push_back(std::move(record));
    }
    return records;
}

statfs statfsRecord(const FileSystemRecord& record) {
    // Fields without a counterpart in the record, such as f_iosize and f_files, stay zero.
    statfs fixed{};
    fixed.f_bsize = record.f_bsize;
    fixed.f_blocks = record.f_blocks;
    fixed.f_bfree = record.f_bfree;
    fixed.f_bavail = record.f_bavail;
    copyCut(record.f_fstypename, fixed.f_fstypename);
    copyCut(record.f_mntonname, fixed.f_mntonname);
    copyCut(record.f_mntfromname, fixed.f_mntfromname);
    return fixed;
}

}  // namespace platform::mounts
