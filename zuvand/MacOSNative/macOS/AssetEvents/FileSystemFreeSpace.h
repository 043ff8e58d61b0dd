#pragma once
// The free space of the fixed disks, from the file systems mounted at the given mount points
// (statvfs): each file system counted once however many of the mount points lie on it.
//
//   FileSystemFreeSpace disks;                 // the root file system
//   FileSystemFreeSpace both({"/", "/home"});
//   auto space = disks.getDiskSpaceInfo();     // (free MB, free %), two decimals each
//
// Stateless apart from the mount points; any thread.

#include <filesystem>
#include <vector>

#include "MacOSNative/macOS/AssetEvents/IDiskFreeSpaceProvider.h"

namespace macosnative {

class FileSystemFreeSpace final : public IDiskFreeSpaceProvider {
public:
    explicit FileSystemFreeSpace(std::vector<std::filesystem::path> mountPoints = {"/"});

    std::optional<std::pair<double, float>> getDiskSpaceInfo() const override;

    // The two figures of free bytes out of total bytes; absent for a total of 0, (0, 0) when
    // more is used than there is.
    static std::optional<std::pair<double, float>> freeSpaceFigures(unsigned long long totalBytes,
                                                                    unsigned long long usedBytes);

private:
    const std::vector<std::filesystem::path> mountPoints_;
};

}  // namespace macosnative
