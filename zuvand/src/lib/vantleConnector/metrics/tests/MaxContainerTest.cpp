/*
 * Drives MaxContainer through a hand-moved clock, so the age of a value is exact and no test
 * sleeps. Values are inserted, the clock is advanced, and the maximum is asked for; it is nullopt
 * once no value within the interval is left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "src/lib/vantleConnector/metrics/MaxContainer.h"
#include "src/lib/vantleConnector/metrics/tests/ManualMetricClock.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;

using ManualClock = testing::ManualMetricClock;

TEST(MaxContainerTest, AValueExactlyOneIntervalOldStillCountsAndOneMicrosecondOlderDoesNot) {
    ManualClock clock;
    MaxContainer<long long> window(clock.Clock());
    window.SetInterval(10);
    window.Insert(7);
    clock.Advance(10s);
    EXPECT_EQ(window.MaxValInInterval(), 7);
    clock.Advance(1us);
    EXPECT_EQ(window.MaxValInInterval(), std::nullopt);
}

TEST(MaxContainerTest, EqualValuesLeaveOneAtATime) {
    ManualClock clock;
    MaxContainer<long long> window(clock.Clock());
    window.SetInterval(10);
    window.Insert(9);
    clock.Advance(5s);
    window.Insert(9);
    window.Insert(3);
    clock.Advance(6s);  // the first 9 is 11 s old
    EXPECT_EQ(window.MaxValInInterval(), 9);
    // At 16 s the second 9 and the 3, both inserted at 5 s, are 11 s old, so nothing is left.
    clock.Advance(5s);
    EXPECT_EQ(window.MaxValInInterval(), std::nullopt);
}

TEST(MaxContainerTest, TheLargestOfTheWindowAndItsSuccessorsAsTheyExpire) {
    ManualClock clock;
    MaxContainer<long long> window(clock.Clock());
    window.SetInterval(10);
    window.Insert(-5);
    EXPECT_EQ(window.MaxValInInterval(), -5);
    clock.Advance(1s);
    window.Insert(20);
    clock.Advance(1s);
    window.Insert(4);
    EXPECT_EQ(window.MaxValInInterval(), 20);
    clock.Advance(9500ms);  // -5 gone, 20 is 10.5 s old: gone too
    // 4 went in at 2 s and is 9.5 s old now. It must have been kept although 20 was larger when it
    // arrived.
    EXPECT_EQ(window.MaxValInInterval(), 4);
}

TEST(MaxContainerTest, ResetEmptiesAndANewIntervalAppliesToRecordsHeld) {
    ManualClock clock;
    MaxContainer<long long> window(clock.Clock());
    window.Insert(1);
    window.Reset();
    EXPECT_EQ(window.MaxValInInterval(), std::nullopt);
    window.Insert(2);
    clock.Advance(200s);
    EXPECT_EQ(window.MaxValInInterval(), 2);  // 300 s by default
    // The record is 200 s old: inside the default window, outside one of 100 s.
    window.SetInterval(100);
    EXPECT_EQ(window.MaxValInInterval(), std::nullopt);
}

}  // namespace
}  // namespace telemetry
