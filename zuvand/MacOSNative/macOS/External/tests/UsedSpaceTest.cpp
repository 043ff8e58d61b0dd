// The used bytes of a status record: the blocks in use times the block size, since the volume
// attribute is not reported here.
#include "MacOSNative/macOS/External/UsedSpace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace macosnative {
namespace {

platform::mounts::statfs Record(std::uint64_t blocks, std::uint64_t freeBlocks, std::uint32_t blockSize) {
    platform::mounts::statfs record{};
    std::strcpy(record.f_mntonname, "/");
    record.f_blocks = blocks;
    record.f_bfree = freeBlocks;
    record.f_bsize = blockSize;
    return record;
}

TEST(UsedSpace, BlocksInUseTimesTheBlockSize) {
    const auto record = Record(1000, 250, 4096);
    EXPECT_EQ(getUsedSpace(&record), 750u * 4096);
}

TEST(UsedSpace, MoreFreeThanAllIsNoneUsedAndAProductPastTheRangeSaturates) {
    const auto changing = Record(100, 150, 4096);
    EXPECT_EQ(getUsedSpace(&changing), 0u);
    const auto huge = Record(std::numeric_limits<std::uint64_t>::max(), 0, 4096);
    EXPECT_EQ(getUsedSpace(&huge), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace macosnative
