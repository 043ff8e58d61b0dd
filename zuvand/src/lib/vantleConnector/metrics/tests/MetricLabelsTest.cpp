/*
 * Checks that LabelsHasher agrees with TlmHash over the label vector and that a PlatformString
 * hashes like a std::string.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/lib/utils/TlmHash.h"
#include "src/lib/vantleConnector/metrics/MetricLabels.h"

namespace telemetry {
namespace {

TEST(MetricLabelsTest, LabelsHasherIsTheHashOfTheVector) {
    const MetricLabels labels{{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(LabelsHasher{}(labels), static_cast<std::size_t>(TlmHash(labels)));
    // Order counts in the hash just as it does when label sets are compared.
    EXPECT_NE(LabelsHasher{}(labels), LabelsHasher{}(MetricLabels{{"b", "2"}, {"a", "1"}}));
}

TEST(MetricLabelsTest, PlatformStringsHashAsStrings) {
    const sarvik::PlatformString text = "component";
    EXPECT_EQ(TlmHash(text), std::hash<std::string>{}("component"));
}

}  // namespace
}  // namespace telemetry
