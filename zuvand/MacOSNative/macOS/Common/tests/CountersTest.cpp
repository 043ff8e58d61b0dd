/*
 * Checks the two counters that turn readings into a SampleValue, a value with the seconds it
 * covers. ValueCounter averages readings by how long each one held; RateCounter divides the growth
 * of a running total by the time between updates. In both, read() only looks, while sample() also
 * starts the next period. A manual clock makes every interval exact.
 */
#include <gtest/gtest.h>

#include <memory>

#include "MacOSNative/macOS/Common/RateCounter.h"
#include "MacOSNative/macOS/Common/ValueCounter.h"
#include "platform/clock/ManualClock.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;

class Counters : public ::testing::Test {
protected:
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(Counters, AValueCounterWeighsEachReadingByTheTimeItHeld) {
    ValueCounter counter(11, clock);
    EXPECT_FALSE(counter.read());
    EXPECT_FALSE(counter.sample());
    counter.append(10);
    EXPECT_FALSE(counter.read());  // no time has passed
    clock->advance(1s);
    counter.append(20);
    clock->advance(1s);
    // 10 held for one second and 20 for one second: (10 * 1 + 20 * 1) / 2 = 15 over 2 seconds.
    EXPECT_EQ(counter.read(), (SampleValue{15, 2}));
    EXPECT_EQ(counter.sample(), (SampleValue{15, 2}));
    EXPECT_EQ(counter.readingCount(), 1u);
    clock->advance(2s);
    // The next average starts at the newest reading's time.
    EXPECT_EQ(counter.read(), (SampleValue{20, 3}));
}

TEST_F(Counters, AValueCounterCollapsesAtItsCapacity) {
    ValueCounter counter(11, clock);
    // The readings 0 to 9 hold for one second each: 45 / 10 = 4.5 over 10 seconds.
    for (int i = 0; i < 10; ++i) {
        counter.append(i);
        clock->advance(1s);
    }
    const auto before = counter.read();
    ASSERT_TRUE(before);
    counter.append(100);  // the 11th, which has no weight yet
    // Reaching the capacity folds the readings into one. The average and its 10 seconds must
    // survive that, so folding bounds the memory without changing the answer.
    EXPECT_EQ(counter.readingCount(), 1u);
    const auto after = counter.read();
    ASSERT_TRUE(after);
    EXPECT_DOUBLE_EQ(after->value, before->value);
    EXPECT_DOUBLE_EQ(after->interval, 10);
}

TEST_F(Counters, ARateCounterAnswersBytesPerSecondBetweenSamples) {
    RateCounter counter(clock);
    counter.update(1000);
    EXPECT_FALSE(counter.read());
    clock->advance(2s);
    counter.update(3000);
    // (3000 - 1000) / 2 seconds = 1000 per second. The newest reading then becomes the start of
    // the next period, which gives (5000 - 3000) / 1 = 2000 below.
    EXPECT_EQ(counter.sample(), (SampleValue{1000, 2}));
    EXPECT_FALSE(counter.sample());
    clock->advance(1s);
    counter.update(5000);
    EXPECT_EQ(counter.sample(), (SampleValue{2000, 1}));
}

TEST_F(Counters, ARateCounterStartsOverWhenTheCounterGoesBack) {
    RateCounter counter(clock);
    counter.update(3000);
    clock->advance(1s);
    counter.update(1000);
    // A drop gives no negative rate: 1000 becomes the new start, so the next rate is (1500 - 1000)
    // / 1 = 500.
    EXPECT_FALSE(counter.read());
    clock->advance(1s);
    counter.update(1500);
    EXPECT_EQ(counter.read(), (SampleValue{500, 1}));
    counter.update(1600);  // the same instant: a later update replaces the newest reading
    EXPECT_EQ(counter.read(), (SampleValue{600, 1}));

    // Two updates at one instant have no time between them, so there is no rate to answer.
    RateCounter instant(clock);
    instant.update(1);
    instant.update(2);
    EXPECT_FALSE(instant.read());
    instant.reset();
    EXPECT_FALSE(instant.sample());
}

}  // namespace
}  // namespace macosnative
