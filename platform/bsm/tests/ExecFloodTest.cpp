#include "platform/bsm/ExecFlood.h"

#include <gtest/gtest.h>

#include <optional>

namespace platform::bsm {
namespace {

using Clock = std::chrono::steady_clock;

// Past its bound within the window a user's files are ignored, each once; root's never are, and
// the next window counts afresh.
TEST(ExecFlood, AUsersFilesPastTheBoundOfAWindowAreIgnoredOnceAndRootsNever) {
    ExecFlood flood;
    const auto now = Clock::now();
    const ExecOpenChains::FileIdentity file{1, 2};
    for (std::size_t open = 0; open < ExecFlood::kOpensPerWindow; ++open) {
        ASSERT_FALSE(flood.opened(65534, file, now));
        ASSERT_FALSE(flood.opened(0, file, now));
    }
    EXPECT_FALSE(flood.opened(1000, file, now));
    EXPECT_TRUE(flood.opened(65534, file, now));
    flood.marked(65534, file, true);
    EXPECT_FALSE(flood.opened(65534, file, now));
    EXPECT_TRUE(flood.opened(65534, {1, 3}, now));
    flood.marked(65534, {1, 3}, false);
    EXPECT_TRUE(flood.opened(65534, {1, 3}, now));
    EXPECT_FALSE(flood.opened(65534, {1, 4}, now + ExecFlood::kWindow));
    EXPECT_EQ(flood.filesIgnored(), 1u);
}

// A flood of 100,000 opens a second is told within a few milliseconds, not after a second's
// count: until then each of its opens comes ahead of everybody's records. A user's steady 4,000 a
// second is never told.
TEST(ExecFlood, AFloodIsToldWithinATenthOfASecondAndASteadyRateBelowTheBoundNever) {
    const auto start = Clock::now();
    struct Case {
        std::chrono::microseconds apart;
        std::optional<std::chrono::milliseconds> toldWithin;
    };
    for (const Case& rate : {Case{std::chrono::microseconds(10), std::chrono::milliseconds(10)},
                             Case{std::chrono::microseconds(250), std::nullopt}}) {
        ExecFlood flood;
        std::optional<Clock::duration> told;
        for (int open = 0; open < 20000 && !told; ++open) {
            const auto now = start + open * rate.apart;
            if (flood.opened(65534, {1, 2}, now))
                told = now - start;
        }
        if (rate.toldWithin) {
            ASSERT_TRUE(told) << rate.apart.count() << " us apart";
            EXPECT_LT(*told, *rate.toldWithin) << rate.apart.count() << " us apart";
        } else {
            EXPECT_FALSE(told) << rate.apart.count() << " us apart";
        }
    }
}

// However long a flood, what is ignored stays within the bound of a user.
TEST(ExecFlood, AUserHasAtMostItsBoundOfFilesIgnored) {
    ExecFlood flood;
    const auto now = Clock::now();
    for (std::uint64_t file = 0; file < ExecFlood::kOpensPerWindow + 2 * ExecFlood::kFilesPerUser; ++file) {
        if (flood.opened(65534, {1, file}, now)) {
            flood.marked(65534, {1, file}, true);
        }
    }
    EXPECT_EQ(flood.filesIgnored(), ExecFlood::kFilesPerUser);
}

}  // namespace
}  // namespace platform::bsm
