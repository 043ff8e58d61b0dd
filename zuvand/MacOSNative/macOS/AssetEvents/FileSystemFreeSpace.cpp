// Used bytes are the blocks not free (f_blocks - f_bfree), so the free figure includes the
// blocks reserved for the administrator, as the disk figures of the device record count them.
#include "MacOSNative/macOS/AssetEvents/FileSystemFreeSpace.h"

#include <sys/statvfs.h>

#include <cmath>
#include <set>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

FileSystemFreeSpace::FileSystemFreeSpace(std::vector<std::filesystem::path> mountPoints)
    : mountPoints_(std::move(mountPoints)) {}

std::optional<std::pair<double, float>> FileSystemFreeSpace::getDiskSpaceInfo() const {
    // Ids of the file systems already added, so that "/" and "/home" on one file system add its
    // size once.
    std::set<unsigned long> counted;
    unsigned long long total = 0;
    unsigned long long used = 0;
    // Tells "no mount point could be read" from "read, but the total is 0"; both end absent, but
    // only the second logs the zero total.
    bool anyRead = false;
    for (const auto& mountPoint : mountPoints_) {
        struct statvfs figures {};
        if (statvfs(mountPoint.c_str(), &figures) != 0) {
            Logger::shared().logWith(Logger::error, "Cannot read the file system at " + mountPoint.string());
            continue;
        }
        anyRead = true;
        if (!counted.insert(figures.f_fsid).second) {
            continue;
        }
        // f_blocks counts units of f_frsize, not of f_bsize. The cast widens the count before the
        // product, which could overflow a narrower type.
        total += static_cast<unsigned long long>(figures.f_blocks) * figures.f_frsize;
        used += static_cast<unsigned long long>(figures.f_blocks - figures.f_bfree) * figures.f_frsize;
    }
    if (!anyRead) {
        return std::nullopt;
    }
    return freeSpaceFigures(total, used);
}

std::optional<std::pair<double, float>> FileSystemFreeSpace::freeSpaceFigures(unsigned long long totalBytes,
                                                                              unsigned long long usedBytes) {
    if (totalBytes == 0) {
        Logger::shared().logWith(Logger::error, "Total disk space is 0 MB");
        return std::nullopt;
    }
    // Checked before the subtraction, which is unsigned and would wrap to a huge free figure.
    if (usedBytes > totalBytes) {
        Logger::shared().logWith(Logger::error, "Used disk space greater than total available disk space");
        Logger::shared().logWith(Logger::error, "Setting disk free space to 0 MB");
        Logger::shared().logWith(Logger::error, "Setting disk free space percent to 0%");
        return std::make_pair(0.0, 0.0f);
    }
    const unsigned long long freeBytes = totalBytes - usedBytes;
    // Scaling by 100 around the rounding keeps two decimals: 876543211 free bytes are 835.93675
    // MB, 83593.675 rounds to 83594, giving 835.94.
    const double megabytes = std::round(static_cast<double>(freeBytes) / 1048576 * 100) / 100;
    // The percentage comes from the bytes, not from the rounded megabytes: 2 free of 3 bytes gives
    // 0.0 MB but still 66.67 %.
    const float percent =
        std::round(static_cast<float>(freeBytes) / static_cast<float>(totalBytes) * 100.0f * 100.0f) / 100.0f;
    return std::make_pair(megabytes, percent);
}

}  // namespace macosnative
