#include "platform/bsm/ExecFlood.h"

#include <gtest/gtest.h>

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
