// The kernel text readers over fixture folders and this machine.
#include <gtest/gtest.h>

#include "platform/hoststats/MountedFileSystems.h"
#include "platform/hoststats/ProcText.h"
#include "platform/hoststats/ProcessorLoad.h"
#include "platform/hoststats/VirtualMemory.h"
#include "testing/TempFolder.h"

namespace platform::hoststats {
namespace {

// Each line here is a near miss for another: "Active(file):" begins like "Active:" but differs
// before the colon, and the third line holds the label in mid-line. The number comes back as
// written, 7 for "7 kB", with no scaling by the unit.
TEST(ProcTextTest, FieldsAreFoundOnlyAtTheStartOfALine) {
    const std::string_view text = "Active(file):  5 kB\nActive:   7 kB\nX Active: 9\n";
    EXPECT_EQ(fieldAfter(text, "Active:"), 7);
    EXPECT_EQ(fieldAfter(text, "Active(file):"), 5);
    EXPECT_FALSE(fieldAfter(text, "Inactive:"));
    // A minus sign gives no value at all, not a negative one.
    EXPECT_FALSE(fieldAfter("Active: -3\n", "Active:"));
}

TEST(ProcTextTest, AMissingFileReadsEmpty) {
    char buffer[16];
    EXPECT_TRUE(readProcText("/nonexistent/file", buffer, sizeof buffer).empty());
}

TEST(ProcessorLoadTest, TheSummaryLineIsRequired) {
    zv::testing::TempFolder root;
    root.Write("proc/stat", "cpu0 1 2 3 4 5 6 7\n");
    EXPECT_FALSE(ProcessorLoad(root.path().string()).read());
    // Ten different numbers make a swapped or shifted column show up in the sums below.
    root.Write("proc/stat", "cpu  1 2 3 4 5 6 7 8 9 10\n");
    const auto ticks = ProcessorLoad(root.path().string()).read();
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->user, 1);
    EXPECT_EQ(ticks->nice, 2);
    // The system figure takes in the time spent in hard and soft interrupts, the sixth and seventh
    // columns: 3 + 6 + 7 = 16.
    EXPECT_EQ(ticks->system, 3 + 6 + 7);
    // Waiting for input and output counts as idle: 4 + 5 = 9.
    EXPECT_EQ(ticks->idle, 4 + 5);
}

TEST(VirtualMemoryTest, ThisMachinesFiguresAreConsistent) {
    VirtualMemory memory;
    const auto figures = memory.read();
    ASSERT_TRUE(figures);
    const auto size = memory.memorySize();
    ASSERT_TRUE(size);
    // The free count is in pages and the size in bytes, hence the product.
    EXPECT_GT(*size, figures->free_count * memory.pageSize());
    EXPECT_GT(memory.pageSize(), 0);
    const auto swap = memory.swapUsage();
    ASSERT_TRUE(swap);
    EXPECT_GE(swap->total, swap->used);
}

TEST(MountedFileSystemsTest, AutomountPointsAreListedWithoutBeingAsked) {
    zv::testing::TempFolder root;
    // The file is there to make the data folder exist under the fixture root, since figures for
    // /data can be taken only from a real folder.
    root.Write("data/.keep", "");
    root.Write("proc/self/mountinfo",
               "20 1 8:1 / /data rw - ext4 /dev/sda1 rw\n"
               "22 1 0:6 / /net rw shared:5 - autofs systemd-1 rw\n");
    const auto list = MountedFileSystems(root.path().string()).read();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_GT((*list)[0].blocks, 0u);
    EXPECT_EQ((*list)[1].typeName, "autofs");
    EXPECT_EQ((*list)[1].mountedOn, "/net");  // not there at all: never looked up
    EXPECT_EQ((*list)[1].blocks, 0u);
}

}  // namespace
}  // namespace platform::hoststats
