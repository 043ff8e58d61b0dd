#include "platform/bsm/DroppedStarts.h"

#include <gtest/gtest.h>

namespace platform::bsm {
namespace {

using Lines = std::vector<std::string>;

// A user's first drop is said at once, the spell's count at its end, and the count in all at the
// stop: each the true count when it is said.
TEST(DroppedStarts, EachSpellAndTheStopSayTheTrueCount) {
    DroppedStarts dropped;
    const auto start = DroppedStarts::Clock::now();
    EXPECT_EQ(dropped.dropped(100, 0, start),
              "the start of pid 100 (uid 0) goes without its program: it ended before it could be read; 1 start "
              "dropped in all");
    for (int more = 0; more < 111; ++more) {
        EXPECT_FALSE(dropped.dropped(101 + more, 0, start + std::chrono::seconds(1)));
    }
    EXPECT_TRUE(dropped.dropped(300, 65534, start + std::chrono::seconds(2)));
    EXPECT_EQ(dropped.nextEnd(), start + DroppedStarts::kSpell);
    EXPECT_EQ(dropped.spellsEnded(start + std::chrono::seconds(9)), Lines{});
    EXPECT_EQ(dropped.spellsEnded(start + DroppedStarts::kSpell),
              Lines{"112 starts of uid 0 went without their program in 10 seconds; 113 starts dropped in all"});
    EXPECT_EQ(dropped.nextEnd(), start + std::chrono::seconds(2) + DroppedStarts::kSpell);
    EXPECT_TRUE(dropped.dropped(400, 0, start + std::chrono::seconds(11)));
    EXPECT_FALSE(dropped.dropped(401, 0, start + std::chrono::seconds(11)));
    EXPECT_EQ(dropped.stop(),
              (Lines{"2 starts of uid 0 went without their program in 10 seconds; 115 starts dropped in all",
                     "115 starts went without their program in all"}));
    EXPECT_EQ(dropped.nextEnd(), std::nullopt);
}

TEST(DroppedStarts, NothingIsSaidWhenNothingWentWithoutItsProgram) {
    DroppedStarts dropped;
    EXPECT_EQ(dropped.stop(), Lines{});
}

}  // namespace
}  // namespace platform::bsm
