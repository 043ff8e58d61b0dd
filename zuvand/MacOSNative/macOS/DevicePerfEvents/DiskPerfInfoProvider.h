#pragma once
// The disk figures of the device sample: transfer speeds and latencies averaged over each block
// storage driver's uptime, and the free space of the fixed disks.
//
//   DiskPerfInfoProvider disk(blocks, media, fileSystems);
//   if (auto info = disk.tryGetPerfInfo()) use(info->readSpeed, info->totalFreeSpace);
//
// Holds its three providers; no state between calls; one caller at a time.
#include <memory>

#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"
#include "MacOSNative/macOS/DevicePerfEvents/IDiskPerfInfoProvider.h"

namespace macosnative {

class DiskPerfInfoProvider final : public IDiskPerfInfoProvider {
public:
    DiskPerfInfoProvider(std::shared_ptr<IBlockDevicePerfInfoProvider> blockDeviceInfoProvider,
                         std::shared_ptr<IMediaDevicePerfInfoProvider> mediaInfoProvider,
                         std::shared_ptr<IFileSystemPerfInfoProvider> fileSystemInfoProvider);

    std::optional<DiskPerfInfo> tryGetPerfInfo() override;

private:
    const std::shared_ptr<IFileSystemPerfInfoProvider> fileSystemInfoProvider_;
    const std::shared_ptr<IBlockDevicePerfInfoProvider> blockDeviceInfoProvider_;
    const std::shared_ptr<IMediaDevicePerfInfoProvider> mediaInfoProvider_;
};

}  // namespace macosnative
