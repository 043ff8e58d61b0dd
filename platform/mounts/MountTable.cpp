// Of the mounts of one device, the one showing the widest part of it (the shortest root, the
// first of equals) is the file system; the others are bind mounts of it.
#include "platform/mounts/MountTable.h"

#include <sys/statvfs.h>

#include <map>
#include <utility>

#include "platform/procfs/MountInfo.h"

namespace platform::mounts {
namespace {

std::string PlatformTypeName(const std::string& type) {
    return type == "devtmpfs" ? "devfs" : type;
}

}  // namespace

MountTable::MountTable(std::filesystem::path mountInfo) : m_mountInfo(std::move(mountInfo)) {}

std::vector<FileSystemRecord> MountTable::fileSystems() const {
    std::error_code error;
    const auto mounts = procfs::ReadMountInfo(m_mountInfo, error).value_or(std::vector<procfs::MountInfoEntry>());

    // device -> index of its widest mount
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> widest;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const auto [at, added] = widest.emplace(std::pair(mounts[i].major, mounts[i].minor), i);
        if (!added && mounts[i].root.size() < mounts[at->second].root.size())
            at->second = i;
    }

    std::vector<FileSystemRecord> records;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const procfs::MountInfoEntry& mount = mounts[i];
        struct statvfs stats {};
        if (statvfs(mount.mountPoint.c_str(), &stats) != 0)
            continue;
        FileSystemRecord record;
        record.f_fstypename =
            widest[std::pair(mount.major, mount.minor)] == i ? PlatformTypeName(mount.fileSystemType) : "nullfs";
        record.f_mntfromname = mount.source;
        record.f_mntonname = mount.mountPoint;
        record.f_bsize = static_cast<std::uint32_t>(stats.f_frsize ? stats.f_frsize : stats.f_bsize);
        record.f_blocks = stats.f_blocks;
        record.f_bfree = stats.f_bfree;
        record.f_bavail = stats.f_bavail;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace platform::mounts
