/*
 * Checks ProcessList on a prepared folder, where the exact result is known, and on the real /proc,
 * where only general properties can be checked.
 */
#include "platform/processlist/ProcessList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "testing/TempFolder.h"

namespace platform::processlist {
namespace {

TEST(ProcessList, NumericFoldersAreTheProcessesInAscendingOrder) {
    zv::testing::TempFolder folder;
    // Ids are written out of order to show the sorting. "0x1" parses as 0 and stops at the x; "-3"
    // parses fully but is not positive.
    for (const char* name : {"42/stat", "7/stat", "self/stat", "1/stat", "0x1/stat", "12a/stat", "-3/stat"}) {
        folder.Write(name, "");
    }
    EXPECT_EQ(ProcessList(folder.path()).allProcessIds(), (std::vector<std::int32_t>{1, 7, 42}));
    EXPECT_EQ(ProcessList(folder / "missing").allProcessIds(), std::nullopt);
}

TEST(ProcessList, TheMachinesListingHoldsThisProcessAndNoZero) {
    const auto pids = ProcessList().allProcessIds();
    ASSERT_TRUE(pids.has_value());
    EXPECT_NE(std::find(pids->begin(), pids->end(), getpid()), pids->end());
    EXPECT_EQ(std::find(pids->begin(), pids->end(), 0), pids->end());
    EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
}

}  // namespace
}  // namespace platform::processlist
