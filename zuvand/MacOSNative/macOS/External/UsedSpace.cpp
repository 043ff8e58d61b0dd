// Free blocks above the total (a file system changing under the reading) count as none in use,
// and a product past the u64 range saturates rather than wraps.
#include "MacOSNative/macOS/External/UsedSpace.h"

#include <limits>

#include "platform/mounts/VolumeAttributes.h"

extern "C" uint64_t getUsedSpace(const platform::mounts::statfs* record) {
    std::uint64_t used = 0;
    if (!platform::mounts::volumeSpaceUsed(record->f_mntonname, used)) {
        return used;
    }
    const std::uint64_t inUse = record->f_blocks > record->f_bfree ? record->f_blocks - record->f_bfree : 0;
    std::uint64_t product = 0;
    return __builtin_mul_overflow(inUse, std::uint64_t{record->f_bsize}, &product)
               ? std::numeric_limits<std::uint64_t>::max()
               : product;
}
