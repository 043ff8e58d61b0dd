/*
 * Looks up root by id and by name in the machine's own account database from several starting
 * buffer sizes, and expects an absent result for unknown accounts.
 */
#include "MacOSNative/macOS/Common/PasswordDatabase.h"

#include <gtest/gtest.h>

namespace macosnative {
namespace {

TEST(PasswordDatabase, ABufferTooSmallGrowsUntilTheEntryFits) {
    // Zero is among the sizes because doubling alone would never leave it.
    for (const std::size_t first : {std::size_t{1}, std::size_t{8}, std::size_t{0}}) {
        const auto root = PasswordDatabase::byUid(0, first);
        ASSERT_TRUE(root) << first;
        EXPECT_EQ(root->name, "root");
        const auto named = PasswordDatabase::byName("root", first);
        ASSERT_TRUE(named) << first;
        EXPECT_EQ(named->uid, 0u);
    }
}

TEST(PasswordDatabase, NoEntryIsAbsent) {
    EXPECT_FALSE(PasswordDatabase::byUid(4000000000u));
    EXPECT_FALSE(PasswordDatabase::byName("no-such-account-here"));
}

}  // namespace
}  // namespace macosnative
