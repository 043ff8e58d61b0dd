/*
 * Turns each mount record into a type, device, used and total size, in bytes and in mount table
 * order. The volume's own used figure is preferred, with block counts as the fallback.
 */
#include "src/lib/systemInfo/macos/FileSystemInfoProvider.h"

#include "platform/mounts/VolumeAttributes.h"

namespace telemetry::macos {

FileSystemInfoProvider::FileSystemInfoProvider(platform::mounts::MountTable mounts) : m_mounts(std::move(mounts)) {}

std::vector<FileSystemInfo> FileSystemInfoProvider::GetFileSystemInfo() const {
    std::vector<FileSystemInfo> infos;
    for (const auto& record : m_mounts.fileSystems()) {
        const std::string& type = record.f_fstypename;
        if (type == "devfs" || type == "autofs" || type == "nullfs")
            continue;
        infos.push_back({type, record.f_mntfromname, GetUsedSpace(record), record.f_blocks * record.f_bsize});
    }
    return infos;
}

std::uint64_t FileSystemInfoProvider::GetUsedSpace(const platform::mounts::FileSystemRecord& record) {
    std::uint64_t used = 0;
    // A zero result means success, hence the negation.
    if (!platform::mounts::volumeSpaceUsed(record.f_mntonname, used))
        return used;
    // Free blocks above the total (a file system changing under the reading) count as none used.
    const std::uint64_t blocks = record.f_blocks > record.f_bfree ? record.f_blocks - record.f_bfree : 0;
    // With 1000 blocks, 400 of them free, of 4096 bytes each, 600 x 4096 gives 2457600.
    return blocks * record.f_bsize;
}

}  // namespace telemetry::macos
