/*
 * Pins down the polling helper's contract: it asks once before looking at the time, stops asking
 * at the first success, and gives up only after the whole timeout.
 */
#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zv::testing {
namespace {

using namespace std::chrono_literals;

TEST(EventuallyTest, AConditionThatHoldsAtOnceIsAskedOnce) {
    int asked = 0;
    EXPECT_TRUE(Eventually([&] { return ++asked > 0; }, 0ms));
    EXPECT_EQ(asked, 1);
}

TEST(EventuallyTest, PollsUntilTheConditionHolds) {
    int asked = 0;
    EXPECT_TRUE(Eventually([&] { return ++asked == 5; }, kPatience, 100us));
    EXPECT_EQ(asked, 5);
}

TEST(EventuallyTest, AConditionThatNeverHoldsFailsOnceTheDeadlineHasPassed) {
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    // The counter only grows from 0, so the condition stays false and the call can end only by
    // timing out.
    EXPECT_FALSE(Eventually([&] { return ++asked < 0; }, 20ms, 2ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_GE(asked, 2) << "asked again at the deadline";
}

}  // namespace
}  // namespace zv::testing
