// The file-system status list over FUSE mounts of the test's own: one whose server answers
// nothing, as a dead network server, and one that answers chosen figures where a fixture table
// says a disk is mounted. Root, in a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/hoststats/MountedFileSystems.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::hoststats {
namespace {

using mounts::testing::FuseFigures;
using mounts::testing::returnsWithin;
using mounts::testing::TestFuseMount;

TEST(MountedFileSystemsWithADeadMount, TheDeadMountCostsOneMountListedWithoutFigures) {
    zv::testing::TempFolder folder;
    std::string error;
    auto dead = TestFuseMount::mount(folder / "share", std::nullopt, &error, "sshfs", "server:/export");
    ASSERT_TRUE(dead) << error;
    std::optional<std::vector<FileSystemStatus>> list;
    ASSERT_TRUE(returnsWithin(zv::testing::kPatience, *dead, [&] { list = MountedFileSystems().read(); }))
        << "the list waited on the dead mount";
    EXPECT_EQ(dead->requestsTaken(), 0u);
    ASSERT_TRUE(list);
    const auto share = std::find_if(list->begin(), list->end(), [&](const FileSystemStatus& status) {
        return status.mountedOn == (folder / "share").string();
    });
    ASSERT_NE(share, list->end());
    EXPECT_EQ(share->typeName, "fuse.sshfs");
    EXPECT_EQ(share->blocks, 0u);
    const auto root = std::find_if(list->begin(), list->end(),
                                   [](const FileSystemStatus& status) { return status.mountedOn == "/"; });
    ASSERT_NE(root, list->end());
    EXPECT_GT(root->blocks, 0u);
}

// A disk whose file system keeps blocks back for root (ext4's reserve, resv_strict): 600 blocks are
// free, 200 of them to a writer.
TEST(MountedFileSystemsOverAFuseMount, TheFreeBlocksAreThoseAWriterCanUse) {
    zv::testing::TempFolder root;
    root.Write("proc/self/mountinfo", "20 1 8:1 / /data rw - ext4 /dev/sda1 rw\n");
    std::string error;
    auto disk = TestFuseMount::mount(root / "data", FuseFigures{1000, 600, 200, 4096}, &error);
    ASSERT_TRUE(disk) << error;
    std::optional<std::vector<FileSystemStatus>> list;
    ASSERT_TRUE(
        returnsWithin(zv::testing::kPatience, *disk, [&] { list = MountedFileSystems(root.path().string()).read(); }));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].blocks, 1000u);
    EXPECT_EQ((*list)[0].freeBlocks, 200u);
    EXPECT_EQ((*list)[0].blockSize, 4096u);
}

}  // namespace
}  // namespace platform::hoststats
