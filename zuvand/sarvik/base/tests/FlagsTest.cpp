/*
 * Checks a flag set kept in four bytes, mixing enum values with raw masks.
 */
#include "sarvik/base/Flags.h"

#include <gtest/gtest.h>

namespace {

enum class Bit : uint32_t { None = 0, A = 0x1, B = 0x2, AB = 0x3, C = 0x4 };
using BitFlags = sarvik::Flags<Bit>;

TEST(Flags, TestOfNoBitsAsksForTheEmptyMask) {
    EXPECT_TRUE(BitFlags().Test(Bit::None));
    // A plain (value & bits) == bits would be true here, as 0x1 & 0x0 is 0x0, so the empty mask
    // needs its own rule.
    EXPECT_FALSE(BitFlags(Bit::A).Test(Bit::None));
}

TEST(Flags, TestNeedsEveryGivenBit) {
    // Mask 0x1 shares one bit with AB but fails.
    struct Case {
        uint32_t mask;
        Bit tested;
        bool expected;
    } cases[] = {{0x1, Bit::AB, false}, {0x7, Bit::AB, true}, {0x1, Bit::A, true}, {0x6, Bit::A, false}};
    for (const auto& c : cases)
        EXPECT_EQ(BitFlags(c.mask).Test(c.tested), c.expected) << c.mask;
}

TEST(Flags, CombineAndClear) {
    BitFlags flags = BitFlags(Bit::A) | Bit::C;
    EXPECT_EQ(flags.Value(), 0x5u);
    EXPECT_TRUE(flags.Test(BitFlags(Bit::A) | Bit::C));
    flags.Clear(Bit::A);
    EXPECT_EQ(flags, BitFlags(Bit::C));
    static_assert(sizeof(BitFlags) == 4);
}

}  // namespace
