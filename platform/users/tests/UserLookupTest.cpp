/*
 * Looks up users in the running system's own user database, by id and by name, for root, who must
 * be found from any starting buffer size, and for users who must be absent.
 */
#include "platform/users/UserLookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform::users {
namespace {

TEST(UserLookup, FindsRootByIdAndByNameWhateverTheFirstBuffer) {
    // One byte holds no entry: the lookup answers ERANGE until the buffer has grown.
    for (const std::size_t first : {std::size_t{0}, std::size_t{1}, kFallbackLookupBufferSize}) {
        const auto byId = userById(0, first);
        ASSERT_TRUE(byId) << first;
        EXPECT_EQ(byId->name, "root");
        EXPECT_EQ(byId->gid, 0u);
        EXPECT_FALSE(byId->home.empty());
        const auto byName = userByName("root", first);
        ASSERT_TRUE(byName) << first;
        EXPECT_EQ(byName->uid, 0u);
    }
}

TEST(UserLookup, AnswersNothingForAUserThatDoesNotExist) {
    // The id lies above 2^31 - 1 but fits an unsigned 32-bit uid_t, so the cast keeps its value.
    EXPECT_FALSE(userById(static_cast<uid_t>(4'000'000'123)));
    EXPECT_FALSE(userByName("no-such-user-of-this-machine"));
    EXPECT_FALSE(userByName(""));
}

}  // namespace
}  // namespace platform::users
