/*
 * Checks when owning handles close what they hold. Most tests use made-up integers with a close
 * function that records them, so a missing, early or double close shows up in the list. The last
 * tests repeat the idea with a real file descriptor and with iconv.
 */
#include "sarvik/base/Handles.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

namespace {

// A handle kind whose close is recorded, so tests can see exactly which handles were closed.
std::vector<int> g_closed;
int RecordClose(int handle) {
    g_closed.push_back(handle);
    return 0;
}
using unique_recorded = sarvik::unique_handle<int, &RecordClose, int, -1>;
using shared_recorded = sarvik::shared_handle<unique_recorded>;

class UniqueAny : public ::testing::Test {
protected:
    // The list is global and would otherwise carry closes over from the test before.
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueAny, OnlyMinusOneIsInvalidSoZeroIsClosed) {
    {
        unique_recorded zero(0);
        EXPECT_TRUE(zero);
        EXPECT_FALSE(zero == nullptr);
        unique_recorded none;
        EXPECT_FALSE(none);
        EXPECT_TRUE(none == nullptr);
    }
    // Only the 0 is recorded; the empty owner closes nothing.
    EXPECT_EQ(g_closed, std::vector<int>{0});
}

TEST_F(UniqueAny, ResetClosesTheOldHandleAndReleaseClosesNothing) {
    unique_recorded owner(3);
    owner.reset(4);
    EXPECT_EQ(g_closed, std::vector<int>{3});
    EXPECT_EQ(owner.release(), 4);
    EXPECT_EQ(owner.get(), -1);
    // The owner is empty after release, so this reset adds no second entry.
    owner.reset();
    EXPECT_EQ(g_closed, std::vector<int>{3});
}

TEST_F(UniqueAny, PutClosesTheCurrentHandleBeforeHandingOutTheSlot) {
    unique_recorded owner(5);
    int* slot = owner.put();
    EXPECT_EQ(g_closed, std::vector<int>{5});
    // The slot starts out invalid, so a call that fails without writing to it leaves the owner
    // empty.
    EXPECT_EQ(*slot, -1);
    *slot = 6;
    EXPECT_EQ(owner.get(), 6);
}

TEST_F(UniqueAny, MoveTransfersOwnershipAndClosesTheTargetsHandle) {
    unique_recorded a(7);
    unique_recorded b(8);
    b = std::move(a);
    // Only the target's old 8 is closed; 7 moves on to b and then c.
    EXPECT_EQ(g_closed, std::vector<int>{8});
    EXPECT_FALSE(a);
    unique_recorded c(std::move(b));
    EXPECT_EQ(c.get(), 7);
    static_assert(!std::is_copy_constructible_v<unique_recorded>);
}

TEST_F(UniqueAny, SharedHandleIsClosedWhenTheLastCopyGoes) {
    shared_recorded first(unique_recorded(9));
    {
        shared_recorded second = first;
        EXPECT_EQ(second.get(), 9);
        EXPECT_EQ(first.use_count(), 2);
    }
    EXPECT_TRUE(g_closed.empty());
    first.reset();
    EXPECT_EQ(g_closed, std::vector<int>{9});
    EXPECT_EQ(first.get(), -1);
    EXPECT_TRUE(first == nullptr);
}

TEST(Handles, RealDescriptorIsClosed) {
    int raw = -1;
    {
        sarvik::unique_fd fd(::open("/dev/null", O_RDONLY));
        ASSERT_TRUE(fd);
        // Keeps the bare number so that it can be probed after the owner is gone.
        raw = fd.get();
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(Handles, IconvDescriptorInvalidValueIsAllOnes) {
    // iconv_open reports failure as (iconv_t)-1, so a null check would take it for a valid
    // descriptor.
    sarvik::unique_iconv failed(::iconv_open("NO-SUCH-CODESET", "UTF-8"));
    EXPECT_FALSE(failed);
    sarvik::unique_iconv opened(::iconv_open("UTF-8", "ISO-8859-1"));
    EXPECT_TRUE(opened);
}

}  // namespace
