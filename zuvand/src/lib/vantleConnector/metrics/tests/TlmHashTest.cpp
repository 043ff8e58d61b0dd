/*
 * Checks the combining step with worked values, then that vectors, pairs and label sets are hashed
 * by folding the hashes of their parts in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/lib/vantleConnector/metrics/MetricLabels.h"
#include "src/lib/vantleConnector/metrics/TlmHash.h"

namespace telemetry {
namespace {

TEST(TlmHashTest, CombineStepWrapsInUnsignedArithmetic) {
    // With all bits set the left shift drops high bits and the sum wraps around, which unsigned
    // arithmetic defines.
    const std::uint64_t seed = 0xffffffffffffffffULL;
    const std::uint64_t h = 5;
    EXPECT_EQ(TlmCombineHash(seed, h), seed ^ (h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2)));
    EXPECT_EQ(TlmCombineHash(0, 0), 0x9e3779b9ULL);
    // A seed of 1 adds 64 from the left shift and 0 from the right shift.
    EXPECT_EQ(TlmCombineHash(1, 0), 1ULL ^ (0x9e3779b9ULL + 64));
}

TEST(TlmHashTest, VectorsAndPairsCombineTheirPartsInOrder) {
    // Combining starts at the second element: an empty vector gives 0 and a single element its
    // plain hash.
    EXPECT_EQ(TlmHash(std::vector<std::string>{}), 0u);
    EXPECT_EQ(TlmHash(std::vector<std::string>{"a"}), std::hash<std::string>{}("a"));
    const std::vector<std::string> two{"a", "b"};
    EXPECT_EQ(TlmHash(two), TlmCombineHash(std::hash<std::string>{}("a"), std::hash<std::string>{}("b")));
    const std::pair<std::string, int> pair{"k", 7};
    EXPECT_EQ(TlmHash(pair), TlmCombineHash(std::hash<std::string>{}("k"), std::hash<int>{}(7)));
    const sarvik::PlatformString text = "component";
    EXPECT_EQ(TlmHash(text), std::hash<std::string>{}("component"));
}

TEST(TlmHashTest, LabelsHasherIsTheHashOfTheVector) {
    const MetricLabels labels{{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(LabelsHasher{}(labels), static_cast<std::size_t>(TlmHash(labels)));
    EXPECT_NE(LabelsHasher{}(labels), LabelsHasher{}(MetricLabels{{"b", "2"}, {"a", "1"}}));
}

}  // namespace
}  // namespace telemetry
