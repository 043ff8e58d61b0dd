#pragma once
// The cumulative transfer figures of every block storage driver the registry lists.
//
//   BlockDevicePerfInfoProvider drivers(std::make_shared<IORegistry>());
//   if (auto list = drivers.tryGetPerfInfo()) ...   // absent: the registry could not be searched
//
// Drivers that have spent no time reading or writing are left out. No state; one caller at a time.
#include <memory>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"

namespace macosnative {

class BlockDevicePerfInfoProvider final : public IBlockDevicePerfInfoProvider {
public:
    explicit BlockDevicePerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry);

    std::optional<std::vector<BlockDevicePerfInfo>> tryGetPerfInfo() override;

private:
    const std::shared_ptr<IIORegistrySearching> ioRegistry_;
};

}  // namespace macosnative
