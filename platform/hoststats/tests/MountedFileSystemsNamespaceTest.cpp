// The file-system status list over a FUSE mount of the test's own whose server answers nothing,
// as a dead network server. Root, in a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/hoststats/MountedFileSystems.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::hoststats {
namespace {

using mounts::testing::ReturnsWithin;
using mounts::testing::TestFuseMount;

TEST(MountedFileSystemsWithADeadMount, TheDeadMountCostsOneMountListedWithoutFigures) {
    zv::testing::TempFolder folder;
    std::string error;
    auto dead = TestFuseMount::Mount(folder / "share", std::nullopt, &error, "sshfs", "server:/export");
    ASSERT_TRUE(dead) << error;
    std::optional<std::vector<FileSystemStatus>> list;
    ASSERT_TRUE(ReturnsWithin(zv::testing::kPatience, *dead, [&] { list = MountedFileSystems().read(); }))
        << "the list waited on the dead mount";
    EXPECT_EQ(dead->RequestsTaken(), 0u);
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

}  // namespace
}  // namespace platform::hoststats
