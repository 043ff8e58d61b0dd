/*
 * Copies, moves and rotations on real files in temporary folders (and a
 * small tmpfs as another volume, in the tests' private mount namespace),
 * with the messages the user is given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/public/fileCopy.h"
#include "lib/public/msg.h"
#include "lib/public/msgLocalize.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Joins the ids of the pending messages, each followed by a space, which is why the expected
// strings end in one. The list is emptied afterwards, so the next call sees only newer messages.
std::string
PendingIds()
{
   std::string ids;
   for (const MsgList *m = Msg_PeekPending(); m != NULL; m = m->next) {
      ids += std::string(m->id) + " ";
   }
   Msg_Reset(FALSE);
   return ids;
}

TEST(FileCopy, CopiesAndRefusesToOverwrite)
{
   // Messages left by an earlier test would otherwise appear in the first PendingIds().
   Msg_Reset(FALSE);
   TempFolder folder;
   // Takes more than two 8 KiB blocks: 8192 + 8192 + 3616 bytes, so the last block is a partial
   // one.
   std::string big(20000, 'b');
   auto source = folder.Write("source", big);
   auto existing = folder.Write("existing", "keep");

   ASSERT_TRUE(File_Copy(source.c_str(), (folder / "copy").c_str(), FALSE));
   EXPECT_EQ(folder.Read("copy"), big);
   EXPECT_EQ(fs::status(folder / "copy").permissions(), fs::perms(0600));
   EXPECT_FALSE(File_Copy(source.c_str(), existing.c_str(), FALSE));
   EXPECT_EQ(PendingIds(), "msg.File.CopyFromFdToName.create.failure ");
   EXPECT_EQ(folder.Read("existing"), "keep");
   ASSERT_TRUE(File_Copy(source.c_str(), existing.c_str(), TRUE));
   EXPECT_EQ(folder.Read("existing"), big);

   // The source is opened first, so a missing one must not leave an empty destination behind.
   EXPECT_FALSE(File_Copy((folder / "none").c_str(), (folder / "x").c_str(), TRUE));
   EXPECT_EQ(PendingIds(), "msg.File.Copy.open.failure ");
   EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST(FileCopy, TreesWithLinksAndTheirSize)
{
   Msg_Reset(FALSE);
   TempFolder folder;
   folder.Write("src/a", "aaa");
   folder.Write("src/sub/b", "bb");
   fs::create_symlink("a", folder / "src/link");
   fs::create_directory(folder / "dst");

   ASSERT_TRUE(File_CopyTree((folder / "src").c_str(), (folder / "dst").c_str(), FALSE, FALSE));
   EXPECT_EQ(folder.Read("dst/sub/b"), "bb");
   EXPECT_TRUE(fs::is_symlink(folder / "dst/link"));
   EXPECT_EQ(fs::read_symlink(folder / "dst/link"), "a");
   // The 5 is made of 3 bytes in a and 2 in sub/b; the 3 is a once more, through the link.
   EXPECT_EQ(File_TreeSize((folder / "src").c_str()), 5 + 3); // the link is read through
   EXPECT_EQ(File_TreeSize((folder / "src/a").c_str()), 3);
   EXPECT_EQ(File_TreeSize((folder / "none").c_str()), -1);

   EXPECT_FALSE(File_CopyTree((folder / "src/a").c_str(), (folder / "dst").c_str(), FALSE, FALSE));
   EXPECT_EQ(PendingIds(), "msg.File.CopyTree.source.notDirectory ");
   folder.Write("again/a", "new");
   EXPECT_FALSE(File_CopyTree((folder / "again").c_str(), (folder / "dst").c_str(), FALSE, FALSE));
   // One failed file gives two messages: the first from creating the destination, the second from
   // the tree walk with both paths.
   EXPECT_EQ(PendingIds(),
             "msg.File.CopyFromFdToName.create.failure msg.File.CopyTree.copy.failure ");
   EXPECT_EQ(folder.Read("dst/a"), "aaa");
}

// Mounts a small tmpfs inside the test's folder. A rename cannot cross into it, which forces the
// copying branch of the moves. Each test calls Mount itself with the size it needs.
class OtherVolume : public ::testing::Test {
 protected:
   void
   Mount(const char *size)
   {
      fs::create_directory(volume_);
      ASSERT_EQ(mount("none", volume_.c_str(), "tmpfs", 0, size), 0) << errno;
   }
   void
   TearDown() override
   {
      // TearDown runs before the members are destroyed, so the volume is gone from folder_ by the
      // time that is.
      umount(volume_.c_str());
      Msg_Reset(FALSE);
   }
   TempFolder folder_;
   // Built from folder_, so it has to be declared after it.
   fs::path volume_ = folder_ / "vol";
};

TEST_F(OtherVolume, MovesRenameOrCopy)
{
   Mount("size=1m");
   folder_.Write("tree/a", "aaa");
   folder_.Write("tree/sub/b", "bb");
   auto file = folder_.Write("file", "f");
   // Starts as TRUE, so a FALSE afterwards proves that the move wrote it.
   Bool renamed = TRUE;

   ASSERT_TRUE(File_MoveOrCopy(file.c_str(), (volume_ / "file").c_str(), &renamed));
   EXPECT_FALSE(renamed);
   EXPECT_FALSE(fs::exists(file));
   // The folder "deep" does not exist yet, so the move has to create the parents of the
   // destination too.
   ASSERT_TRUE(
      File_MoveTree((folder_ / "tree").c_str(), (volume_ / "deep/tree").c_str(), FALSE, &renamed));
   EXPECT_FALSE(renamed);
   EXPECT_EQ(folder_.Read("vol/deep/tree/sub/b"), "bb");
   EXPECT_FALSE(fs::exists(folder_ / "tree"));
   // Both paths are on the tmpfs now, so the rename alone is enough.
   ASSERT_TRUE(
      File_MoveTree((volume_ / "deep/tree").c_str(), (volume_ / "moved").c_str(), FALSE, &renamed));
   EXPECT_TRUE(renamed);
}

// The tree needs 262144 bytes and the volume holds 65536, so the move is refused by the space
// check before any file is copied.
TEST_F(OtherVolume, AMoveThatCannotFitIsRefusedAndLeavesNothing)
{
   Mount("size=64k");
   folder_.Write("tree/big", std::string(256 * 1024, 'x'));
   Bool renamed = TRUE;

   EXPECT_FALSE(
      File_MoveTree((folder_ / "tree").c_str(), (volume_ / "tree").c_str(), FALSE, &renamed));
   EXPECT_FALSE(renamed);
   const MsgList *pending = Msg_PeekPending();
   ASSERT_NE(pending, nullptr);
   EXPECT_STREQ(pending->id, "msg.File.MoveTree.dst .insufficientSpace");
   EXPECT_THAT(TakeCString(Msg_ListText(pending)), HasSubstr("Free 256 KB and try again."));
   // The destination was created before the space was compared, so it has to be removed again,
   // while the source stays whole.
   EXPECT_FALSE(fs::exists(volume_ / "tree"));
   EXPECT_TRUE(fs::exists(folder_ / "tree/big"));
}

std::vector<std::string>
Names(const TempFolder &folder)
{
   return folder.Names();
}

TEST(FileRotate, ByRename)
{
   TempFolder folder;
   // Each file holds its own first name, so its content later tells where it came from.
   for (const char *name : {"app.log", "app-0.log", "app-1.log", "app-2.log"}) {
      folder.Write(name, name);
   }
   char *newName = NULL;
   File_RotateCopies((folder / "app.log").c_str(), 3, FALSE, &newName);
   EXPECT_EQ(TakeCString(newName), (folder / "app-0.log").string());
   EXPECT_EQ(Names(folder), (std::vector<std::string>{"app-0.log", "app-1.log", "app-2.log"}));
   EXPECT_EQ(folder.Read("app-0.log"), "app.log");
   EXPECT_EQ(folder.Read("app-1.log"), "app-0.log");
   EXPECT_EQ(folder.Read("app-2.log"), "app-1.log");

   folder.Write("app.log", "again");
   // With 0 copies to keep, the live file is deleted and not renamed. NULL is allowed when the new
   // name is not wanted.
   File_RotateCopies((folder / "app.log").c_str(), 0, FALSE, NULL);
   EXPECT_FALSE(fs::exists(folder / "app.log"));
}

// The next number after 2 is 3, and keeping 2 copies drops app-1.log. app-01.log, with its leading
// zero, and app-3.txt, with another extension, do not count as copies and stay.
TEST(FileRotate, ByRenumber)
{
   TempFolder folder;
   for (const char *name : {"app.log", "app-1.log", "app-2.log", "app-01.log", "app-3.txt"}) {
      folder.Write(name, name);
   }
   char *newName = NULL;
   File_RotateCopies((folder / "app.log").c_str(), 2, TRUE, &newName);
   // The new name is built from the full path, so the folder is compared in its resolved form.
   EXPECT_EQ(TakeCString(newName), fs::canonical(folder.path()).string() + "/app-3.log");
   EXPECT_EQ(Names(folder),
             (std::vector<std::string>{"app-01.log", "app-2.log", "app-3.log", "app-3.txt"}));
}

TEST(FileRotate, AnExtensionMayComeFromTheFolder)
{
   TempFolder folder;
   folder.Write("dir.d/app", "x");
   // The target is dir-0.d/app, and a rename does not create folders, so this one must exist
   // beforehand.
   fs::create_directory(folder / "dir-0.d");
   /* The last "." of the whole path is in the folder's name: the number goes before it. */
   File_RotateCopies((folder / "dir.d/app").c_str(), 1, FALSE, NULL);
   EXPECT_EQ(folder.Read("dir-0.d/app"), "x");
   EXPECT_FALSE(fs::exists(folder / "dir.d/app"));
}

} // namespace
