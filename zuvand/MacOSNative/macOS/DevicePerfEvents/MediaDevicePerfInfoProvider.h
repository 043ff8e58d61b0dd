#pragma once
// The storage media the registry lists (whole disks, partitions, containers, volumes) with their
// flags and sizes; the disk provider and the asset source join them with the file systems.
//
//   MediaDevicePerfInfoProvider media(std::make_shared<IORegistry>());
//   if (auto list = media.tryGetPerfInfo()) ...   // only entries with every required property
//
// No state; one caller at a time.
#include <memory>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"

namespace macosnative {

class MediaDevicePerfInfoProvider final : public IMediaDevicePerfInfoProvider {
public:
    explicit MediaDevicePerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry);

    std::optional<std::vector<MediaDevicePerfInfo>> tryGetPerfInfo() override;

private:
    const std::shared_ptr<IIORegistrySearching> ioRegistry_;
};

}  // namespace macosnative
