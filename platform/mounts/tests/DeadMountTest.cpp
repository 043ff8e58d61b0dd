// The machine's own mount table with FUSE mounts of the test's own in it: one whose server takes
// every request and answers none, as a dead network server, and one that answers. Root, in a mount
// namespace of the test's own.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>

#include "platform/mounts/MountTable.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace {

using platform::mounts::FileSystemRecord;
using platform::mounts::MountTable;
using platform::mounts::testing::returnsWithin;
using platform::mounts::testing::TestFuseMount;

const FileSystemRecord* Listed(const std::vector<FileSystemRecord>& records, const std::string& point) {
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const FileSystemRecord& record) { return record.f_mntonname == point; });
    return found == records.end() ? nullptr : &*found;
}

TEST(MountTableWithADeadMount, TheDeadMountIsListedWithoutFiguresAndNeverAsked) {
    zv::testing::TempFolder folder;
    std::string error;
    auto dead = TestFuseMount::mount(folder / "share", std::nullopt, &error, "sshfs", "server:/export");
    ASSERT_TRUE(dead) << error;
    std::vector<FileSystemRecord> records;
    ASSERT_TRUE(returnsWithin(zv::testing::kPatience, *dead, [&] { records = MountTable().fileSystems(); }))
        << "the table waited on the dead mount";
    EXPECT_EQ(dead->requestsTaken(), 0u);
    const FileSystemRecord* share = Listed(records, (folder / "share").string());
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->f_fstypename, "fuse.sshfs");
    EXPECT_EQ(share->f_mntfromname, "server:/export");
    EXPECT_EQ(share->f_blocks, 0u);
    EXPECT_NE(Listed(records, "/"), nullptr);
}

TEST(MountTableWithADeadMount, AFuseMountThatAnswersIsNotAskedEither) {
    zv::testing::TempFolder folder;
    std::string error;
    auto live = TestFuseMount::mount(folder / "live", platform::mounts::testing::FuseFigures{1000, 600, 200}, &error);
    ASSERT_TRUE(live) << error;
    struct statvfs figures {};
    ASSERT_EQ(::statvfs((folder / "live").c_str(), &figures), 0);  // the test's server answers
    ASSERT_EQ(figures.f_bavail, 200u);
    const std::size_t asked = live->requestsTaken();
    const auto records = MountTable().fileSystems();
    const FileSystemRecord* listed = Listed(records, (folder / "live").string());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->f_blocks, 0u);
    EXPECT_EQ(live->requestsTaken(), asked);
}

}  // namespace
