/*
 * Pins the exact 64-bit results of the hash helpers, so a change to the mixing formula, the start
 * value or the fold order fails here.
 */
#include "src/lib/utils/TlmHash.h"

#include <gtest/gtest.h>

namespace {

using telemetry::TlmCombineHash;
using telemetry::TlmHash;

TEST(TlmHash, CombinesWithWrapAroundAndLogicalShifts) {
    EXPECT_EQ(TlmCombineHash(0, 0), 0x9e3779b9ULL);
    const std::uint64_t seed = 0xF000000000000001ULL;
    // The seed loses its top four bits in seed << 6, leaving 0x40, and seed >> 2 must bring in
    // zeros, giving 0x3C00000000000000.
    EXPECT_EQ(TlmCombineHash(seed, 5), seed ^ (5 + 0x9e3779b9ULL + (seed << 6) + (seed >> 2)));
    EXPECT_EQ(TlmCombineHash(seed, ~0ULL), seed ^ ((~0ULL) + 0x9e3779b9ULL + (seed << 6) + (seed >> 2)));
    const std::uint64_t all = 0xffffffffffffffffULL;
    EXPECT_EQ(TlmCombineHash(all, 5), all ^ (5 + 0x9e3779b9ULL + (all << 6) + (all >> 2)));
    EXPECT_EQ(TlmCombineHash(1, 0), 1ULL ^ (0x9e3779b9ULL + 64));
}

TEST(TlmHash, ValuesPairsAndVectors) {
    EXPECT_EQ(TlmHash(uint32_t{14}), 14u);
    EXPECT_EQ(TlmHash(std::string("Mac")), std::hash<std::string>{}("Mac"));
    EXPECT_EQ(TlmHash(std::vector<std::string>{}), 0u);
    const std::pair<std::string, std::string> label{"component", "agent"};
    // One element hashes as itself, so the fold starts from the first element's hash and not from
    // a combine with 0.
    EXPECT_EQ(TlmHash(std::vector{label}), TlmHash(label));
    EXPECT_EQ(TlmHash(label), TlmCombineHash(TlmHash(label.first), TlmHash(label.second)));
    EXPECT_EQ(TlmHash(std::vector<uint32_t>{1, 2, 3}), TlmCombineHash(TlmCombineHash(1, 2), 3));
    const std::pair<std::string, int> mixed{"k", 7};
    EXPECT_EQ(TlmHash(mixed), TlmCombineHash(std::hash<std::string>{}("k"), std::hash<int>{}(7)));
}

}  // namespace
