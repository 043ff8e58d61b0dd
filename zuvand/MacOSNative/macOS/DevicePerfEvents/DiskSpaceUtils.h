#pragma once
// The free space of the machine's fixed disks, from the storage media and the mounted file
// systems: removable and ejectable media count nothing, an APFS container counts its whole size
// once, and the volumes of one volume group count their used bytes once.
//
//   if (auto space = DiskSpaceUtils::getDiskSpaceInfo(*media, *fileSystems))
//       use(space->first /* MB */, space->second /* percent */);
//
// Stateless; any thread (the providers it asks are called on the caller's thread).
#include <optional>
#include <utility>

#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"

namespace macosnative {

class DiskSpaceUtils {
public:
    // Free megabytes and free percent of the fixed disks' total, both with two decimals; absent
    // when a provider answers absent or the total is 0.
    static std::optional<std::pair<double, float>> getDiskSpaceInfo(
        IMediaDevicePerfInfoProvider& mediaInfoProvider, IFileSystemPerfInfoProvider& fileSystemInfoProvider);
};

}  // namespace macosnative
