/*
 * Checks that shortestDouble turns a float into the double whose JSON text is the float's own
 * short decimal, and that infinities and NaN stay what they are.
 */
#include "MacOSNative/macOS/Common/FloatText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace macosnative {
namespace {

TEST(FloatText, AFloatReadsAsTheDoubleOfItsShortestText) {
    EXPECT_EQ(nlohmann::json(shortestDouble(23.59f)).dump(), "23.59");
    EXPECT_EQ(nlohmann::json(shortestDouble(30.000002f)).dump(), "30.000002");
    EXPECT_EQ(nlohmann::json(shortestDouble(0.0f)).dump(), "0.0");
    // Compared after narrowing back to float, so this checks the round trip, not the spelling.
    EXPECT_EQ(static_cast<float>(shortestDouble(1.0e-7f)), 1.0e-7f);
}

TEST(FloatText, InfinitiesAndNotANumberAreWidenedUnchanged) {
    EXPECT_TRUE(std::isinf(shortestDouble(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(shortestDouble(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace macosnative
