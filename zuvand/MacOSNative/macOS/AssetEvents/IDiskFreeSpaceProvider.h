#pragma once
// The free space of the machine's fixed disks for the asset record, as an interface of its
// own so the asset source does not depend on how the disks are counted.
//
//   if (auto space = disks->getDiskSpaceInfo()) use(space->first, space->second);
//
// Implementations keep nothing between calls and may be called from any thread.

#include <optional>
#include <utility>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class IDiskFreeSpaceProvider : public NativeObject {
public:
    // (free megabytes, free percent of the total), each rounded to two decimals; absent when
    // the disks cannot be read or their total is 0.
    virtual std::optional<std::pair<double, float>> getDiskSpaceInfo() const = 0;
};

}  // namespace macosnative
