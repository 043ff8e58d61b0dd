/*
 * Checks which capacity the payload cache gives a request, which returned blocks it keeps, and
 * where the keeping stops. take() hands out a block and writes its capacity, and the tests pass
 * that capacity back to give(). keptBytes() counts only the blocks lying in the cache, not those
 * handed out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclibPayloadCache.h"

namespace sarvik::ipc {
namespace {

constexpr std::size_t KiB = 1024;

TEST(PayloadCacheTest, AFreedBlockServesTheNextPayloadOfItsSizeClass) {
    ZqIpclibPayloadCache cache(ZqIpclibPayloadCache::Limits{});
    std::size_t capacity = 0;
    // 40 KiB is rounded up to the 64 KiB class, so the later request for a full 64 KiB can get the
    // very same block.
    uint8_t* block = cache.take(40 * KiB, capacity);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(capacity, 64 * KiB);
    std::memset(block, 0xA5, capacity);  // the whole capacity is usable
    cache.give(block, capacity);
    EXPECT_EQ(cache.keptBytes(), 64 * KiB);

    std::size_t again = 0;
    EXPECT_EQ(cache.take(64 * KiB, again), block);
    EXPECT_EQ(again, 64 * KiB);
    EXPECT_EQ(cache.keptBytes(), 0u);
    cache.give(block, again);
}

TEST(PayloadCacheTest, SizesOutsideTheClassesAreNeitherRoundedNorKept) {
    ZqIpclibPayloadCache cache(ZqIpclibPayloadCache::Limits{});
    // 16 KiB - 1 and 1024 KiB + 1 lie just outside the classes at either end.
    for (std::size_t size : {std::size_t{1}, 16 * KiB - 1, 1024 * KiB + 1, 3000 * KiB}) {
        std::size_t capacity = 0;
        uint8_t* block = cache.take(size, capacity);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(capacity, size);
        cache.give(block, capacity);
        EXPECT_EQ(cache.keptBytes(), 0u) << size;
    }
}

TEST(PayloadCacheTest, KeepsNoMoreThanItsLimitsAllow) {
    struct Case {
        std::size_t blocksPerClass;
        std::size_t keptBytes;
        std::size_t expectedKept;
    };
    // Six blocks of 64 KiB come back each time. In the first case the limit of 2 per class stops
    // at 128 KiB, far below the byte budget; in the second the class has room for 8, but the
    // budget of 192 KiB stops at 3.
    for (const Case& c : {Case{2, 4096 * KiB, 2 * 64 * KiB}, Case{8, 3 * 64 * KiB, 3 * 64 * KiB}}) {
        ZqIpclibPayloadCache cache(ZqIpclibPayloadCache::Limits{c.blocksPerClass, c.keptBytes});
        std::vector<uint8_t*> blocks;
        std::size_t capacity = 0;
        // All six are taken before any is given back, otherwise one block could serve several
        // takes.
        for (int i = 0; i < 6; ++i)
            blocks.push_back(cache.take(64 * KiB, capacity));
        for (uint8_t* block : blocks)
            cache.give(block, capacity);
        EXPECT_EQ(cache.keptBytes(), c.expectedKept);
    }
}

// A sender may have a few MiB of 64 KiB messages in flight before the receiver frees the first:
// the whole burst comes back from the cache the next time.
TEST(PayloadCacheTest, ABurstWithinTheByteBudgetIsKeptWhole) {
    ZqIpclibPayloadCache cache(ZqIpclibPayloadCache::Limits{});
    // 4 MiB / 64 KiB = 64 blocks.
    constexpr std::size_t kBurst = (std::size_t{4} << 20) / (64 * KiB);
    std::vector<uint8_t*> blocks;
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < kBurst; ++i)
        blocks.push_back(cache.take(64 * KiB, capacity));
    for (uint8_t* block : blocks)
        cache.give(block, capacity);
    EXPECT_EQ(cache.keptBytes(), kBurst * 64 * KiB);
    std::vector<uint8_t*> again;
    for (std::size_t i = 0; i < kBurst; ++i)
        again.push_back(cache.take(64 * KiB, capacity));
    // The same blocks must come back, in whatever order.
    EXPECT_TRUE(std::is_permutation(again.begin(), again.end(), blocks.begin(), blocks.end()));
    EXPECT_EQ(cache.keptBytes(), 0u);
    for (uint8_t* block : blocks)
        cache.give(block, capacity);
}

}  // namespace
}  // namespace sarvik::ipc
