/*
 * Volume questions on a small tmpfs mounted in a temporary folder (in the
 * tests' private mount namespace): capacity and free space, climbing to
 * the nearest existing folder, the largest file, the mount source, links
 * and copies of one file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "lib/public/fileVolume.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

/* A 64 MiB tmpfs named "zvvolume" at folder/vol for the test's life. */
class SmallVolume : public ::testing::Test {
 protected:
   // The folder must exist before it can be a mount point, and mounting needs the privileges of
   // the tests' own namespace.
   void
   SetUp() override
   {
      fs::create_directory(volume_);
      ASSERT_EQ(mount("zvvolume", volume_.c_str(), "tmpfs", 0, "size=64m"), 0) << errno;
   }
   // Runs before the fixture's members are destroyed, so the volume is unmounted before folder_
   // goes.
   void
   TearDown() override
   {
      umount(volume_.c_str());
   }
   TempFolder folder_;
   // Built from folder_, so it must be declared after it.
   fs::path volume_ = folder_ / "vol";
};

// None of not/yet/here exists, so a query climbs three levels to the volume's root and must give
// the same 67108864 bytes as the root itself.
TEST_F(SmallVolume, CapacityAndFreeSpaceClimbToWhatExists)
{
   std::string missing = (volume_ / "not/yet/here").string();
   EXPECT_EQ(File_GetCapacity(volume_.c_str()), 64 << 20);
   EXPECT_EQ(File_GetCapacity(missing.c_str()), 64 << 20);
   int64_t free = File_GetFreeSpace(volume_.c_str(), FALSE);
   EXPECT_GT(free, 0);
   EXPECT_LE(free, 64 << 20);
   EXPECT_EQ(File_GetFreeSpace(missing.c_str(), FALSE), free);

   // Without climbing the missing path fails. The child's captured output lets the test read the
   // warning as well.
   auto outcome =
      RunCheckedInChild([&] { EXPECT_EQ(File_GetFreeSpace(missing.c_str(), TRUE), -1); });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("File_GetFreeSpace: Couldn't statfs " + missing));
}

TEST_F(SmallVolume, TheLargestFileIsProbedAndCapped)
{
   uint64_t max = 0;
   ASSERT_TRUE(File_GetMaxFileSize(volume_.c_str(), &max));
   // The volume accepts file sizes far beyond its 64 MiB of space, so the answer is the cap, not
   // the capacity.
   EXPECT_EQ(max, 0x400000000000ULL);
   /* The probe went away with its answer. */
   EXPECT_TRUE(fs::is_empty(volume_));
   EXPECT_TRUE(File_CanHoldSize(volume_.c_str(), 1ULL << 30));
   EXPECT_TRUE(File_HoldsOver4GiB(volume_.c_str()));
   // One byte above the cap is refused without a probe.
   EXPECT_FALSE(File_CanHoldSize(volume_.c_str(), 0x400000000001ULL));
   auto file = folder_.Write("vol/file", "x");
   // The path is a regular file here, so it is opened and asked itself, with no probe made.
   EXPECT_TRUE(File_CanHoldSize(file.c_str(), 5ULL << 40));
   EXPECT_FALSE(File_GetMaxFileSize(volume_.c_str(), NULL));
   /* Nowhere to put a probe. */
   EXPECT_FALSE(File_CanHoldSize((folder_ / "none/dir/x").c_str(), 5ULL << 40));
}

TEST_F(SmallVolume, LocalVolumesAndTheirSource)
{
   EXPECT_FALSE(File_IsRemote(volume_.c_str()));
   // A missing path cannot be queried, and that counts as remote.
   EXPECT_TRUE(File_IsRemote((volume_ / "none").c_str()));
   // The source is the name given to mount in SetUp. The missing paths below get it from their
   // nearest existing ancestor.
   EXPECT_EQ(TakeCString(File_GetMountDevice(volume_.c_str())), "zvvolume");
   EXPECT_EQ(TakeCString(File_GetMountDevice((volume_ / "none/deeper").c_str())), "zvvolume");
   EXPECT_EQ(TakeCString(File_GetMountDeviceAlias((volume_ / "none").c_str())), "zvvolume");
   int fd = open(volume_.c_str(), O_RDONLY | O_DIRECTORY);
   ASSERT_GE(fd, 0);
   EXPECT_FALSE(File_OnFileBackedVolume(fd));
   close(fd);
   // fstat fails on -1, which must read as not file-backed.
   EXPECT_FALSE(File_OnFileBackedVolume(-1));
}

// A hard link shares the file's inode while a copy has its own, even with equal content. A missing
// path is the same object as no other path.
TEST_F(SmallVolume, LinksAreOneObjectCopiesAreNot)
{
   auto file = folder_.Write("vol/file", "x");
   fs::create_hard_link(file, volume_ / "link");
   fs::copy_file(file, volume_ / "copy");
   EXPECT_TRUE(File_SameObject(file.c_str(), (volume_ / "link").c_str()));
   EXPECT_TRUE(File_SameObject(file.c_str(), file.c_str()));
   EXPECT_FALSE(File_SameObject(file.c_str(), (volume_ / "copy").c_str()));
   EXPECT_FALSE(File_SameObject(file.c_str(), (volume_ / "none").c_str()));
}

} // namespace
