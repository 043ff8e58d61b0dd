/*
 * Unlinking and tree deletion on real trees in a temporary folder: links
 * removed and never followed, names that are not UTF-8, device limits.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/public/file.h"
#include "testing/ChildProcess.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class FileTree : public ::testing::Test {
 protected:
   std::string
   Make(const std::string &relative, const std::string &text = "x")
   {
      fs::path path = root / relative;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << text;
      return path;
   }
   zv::testing::TempFolder root;
};

TEST_F(FileTree, MissingTreesCountAsDeleted)
{
   EXPECT_TRUE(File_DeleteDirectoryTree((root / "absent").c_str()));
   std::string file = Make("plain");
   EXPECT_TRUE(File_DeleteDirectoryTree((file + "/below").c_str()));
}

TEST_F(FileTree, DeletesEverythingBelowButNeverFollowsLinks)
{
   Make("outside/keep.txt");
   Make("tree/a.txt");
   Make("tree/sub/deeper/b.txt");
   fs::create_directory_symlink(root / "outside", root / "tree/sub/to-outside");
   fs::create_symlink(root / "outside/keep.txt", root / "tree/file-link");

   ASSERT_TRUE(File_DeleteDirectoryTree((root / "tree").c_str()));
   EXPECT_FALSE(fs::exists(root / "tree"));
   EXPECT_TRUE(fs::exists(root / "outside/keep.txt"));
}

TEST_F(FileTree, ALinkAtTheTopIsRemovedNotFollowed)
{
   Make("victim/precious.txt");
   fs::create_directory_symlink(root / "victim", root / "Services");

   ASSERT_TRUE(File_DeleteDirectoryTree((root / "Services").c_str()));
   EXPECT_FALSE(fs::is_symlink(root / "Services"));
   EXPECT_TRUE(fs::exists(root / "victim/precious.txt"));

   fs::create_directory_symlink(root / "victim", root / "again");
   EXPECT_FALSE(File_EmptyDirectoryTree((root / "again").c_str()));
   EXPECT_EQ(errno, ENOTDIR);
   EXPECT_TRUE(fs::exists(root / "victim/precious.txt"));
}

TEST_F(FileTree, NamesThatAreNotUtf8AreListedAsReplacementsAndStillDeleted)
{
   Make("tree/\xFF\xFE");
   Make("tree/\xC3\x28");
   Make("tree/ok");

   char **names = NULL;
   int count = File_ListDirectory((root / "tree").c_str(), &names);
   ASSERT_EQ(count, 2);
   int replacements = 0;
   for (int i = 0; i < count; i++) {
      replacements += std::string(names[i]) == "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
      free(names[i]);
   }
   free(names);
   EXPECT_EQ(replacements, 1);

   EXPECT_TRUE(File_DeleteDirectoryTree((root / "tree").c_str()));
   EXPECT_FALSE(fs::exists(root / "tree"));
}

// Only a link at the top was refused: a link in a folder above the tree led the walk into
// whatever it names. The way to the tree is opened with no link at any component.
TEST_F(FileTree, ALinkAboveTheTreeIsNeverFollowed)
{
   Make("elsewhere/tree/precious");
   fs::create_directories(root / "way");
   fs::create_directory_symlink(root / "elsewhere", root / "way/linked");
   for (Bool contentOnly : {FALSE, TRUE}) {
      const std::string tree = (root / "way/linked/tree").string();
      errno = 0;
      EXPECT_FALSE(contentOnly ? File_EmptyDirectoryTree(tree.c_str())
                               : File_DeleteDirectoryTree(tree.c_str()));
      EXPECT_EQ(errno, ELOOP);
      EXPECT_TRUE(fs::exists(root / "elsewhere/tree/precious")) << contentOnly;
   }
}

TEST_F(FileTree, EmptyingKeepsTheFolder)
{
   Make("tree/a/b");
   Make("tree/c");
   ASSERT_TRUE(File_EmptyDirectoryTree((root / "tree").c_str()));
   EXPECT_TRUE(fs::is_directory(root / "tree"));
   EXPECT_TRUE(fs::is_empty(root / "tree"));
}

// Runs in its own mount namespace (root): a file system mounted inside the tree stays whole.
TEST_F(FileTree, TheWalkStaysOnItsDevice)
{
   Make("tree/before");
   fs::create_directories(root / "tree/mounted");
   ASSERT_EQ(mount("tmpfs", (root / "tree/mounted").c_str(), "tmpfs", 0, NULL), 0)
      << "needs root in a private mount namespace";
   Make("tree/mounted/other-device");

   EXPECT_FALSE(File_DeleteDirectoryTree((root / "tree").c_str()));
   EXPECT_EQ(errno, EXDEV);
   EXPECT_TRUE(fs::exists(root / "tree/mounted/other-device"));
   EXPECT_FALSE(fs::exists(root / "tree/before"));
   umount((root / "tree/mounted").c_str());
}

TEST_F(FileTree, FileDeleteHandlesLinksAgainstTheirOwnFolder)
{
   std::string target = Make("dir/target");
   fs::create_symlink(target, root / "dir/absolute");
   EXPECT_EQ(FileDelete((root / "dir/absolute").c_str(), TRUE), 0);
   EXPECT_FALSE(fs::exists(target));
   EXPECT_TRUE(fs::is_symlink(root / "dir/absolute"));

   EXPECT_EQ(FileDelete((root / "dir/absolute").c_str(), TRUE), 0) << "dangling: the link goes";
   EXPECT_FALSE(fs::is_symlink(root / "dir/absolute"));

   // A relative target names a file beside the link, not one in the current folder.
   Make("dir/relative-target");
   Make("cwd/relative-target");
   fs::create_symlink("relative-target", root / "dir/relative");
   const fs::path previous = fs::current_path();
   fs::current_path(root / "cwd");
   EXPECT_EQ(FileDelete((root / "dir/relative").c_str(), TRUE), 0);
   fs::current_path(previous);
   EXPECT_FALSE(fs::exists(root / "dir/relative-target"));
   EXPECT_TRUE(fs::exists(root / "cwd/relative-target"));

   EXPECT_EQ(FileDelete(NULL, FALSE), EFAULT);
   EXPECT_EQ(File_UnlinkIfExists((root / "nothing").c_str()), 0);
   EXPECT_EQ(File_RemoveName((root / "nothing").c_str()), ENOENT);
   EXPECT_EQ(File_RemoveWithTargetRc((root / "nothing").c_str()), -1);
}

} // namespace

namespace {

using zv::testing::ChildOutcome;
using zv::testing::RunCheckedInChild;

/* A chain of depth folders with names of nameLength bytes below top, and a file at the bottom. */
void
MakeChain(const std::string &top, int depth, size_t nameLength)
{
   std::string name(nameLength, 'd');
   ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
   int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   ASSERT_GE(fd, 0);
   for (int i = 0; i < depth; i++) {
      ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << i;
      int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(child, 0) << i;
      close(fd);
      fd = child;
   }
   int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
   ASSERT_GE(file, 0);
   close(file);
   close(fd);
}

TEST_F(FileTree, AVeryDeepTreeGoesWithinBoundedMemoryAndStack)
{
   std::string top = (root / "deep").string();
   MakeChain(top, 3500, 250);

   /* The walk is quick alone, but a loaded machine may stretch it past the usual patience. */
   auto child = zv::testing::ChildProcess::Fork([&] {
   /* The daemon's stop under tight limits: 1 GB of address space, a small stack. */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      /* (A sanitizer's shadow memory alone is larger than this limit.) */
      struct rlimit space = {1ul << 30, 1ul << 30};
      struct rlimit stack = {256 * 1024, 256 * 1024};
      ASSERT_EQ(setrlimit(RLIMIT_AS, &space), 0);
      ASSERT_EQ(setrlimit(RLIMIT_STACK, &stack), 0);
#endif
      EXPECT_TRUE(File_DeleteDirectoryTree(top.c_str())) << errno;
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 3 : 0);
   });
   ASSERT_TRUE(child);
   EXPECT_EQ(child->WaitForExit(std::chrono::seconds(120)), 0) << child->Output();
   if (fs::exists(top)) {
      /* Left by a failed child; the folder's own clean-up cannot walk paths this long. */
      File_DeleteDirectoryTree(top.c_str());
   }
   EXPECT_FALSE(fs::exists(top));
}

TEST_F(FileTree, ALinkWhoseTargetIsNotUtf8IsReportedNotFatal)
{
   std::string link = (root / "link").string();
   ASSERT_EQ(symlink("caf\xE9", link.c_str()), 0);
   ChildOutcome outcome = RunCheckedInChild([&] {
      EXPECT_EQ(FileDelete(link.c_str(), TRUE), ERANGE);
      EXPECT_EQ(FileDelete(link.c_str(), FALSE), 0);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(FileTree, AMountBelowTheTreeStaysAndIsReported)
{
   Make("a/b/keep/x");
   /* A file system of its own below the tree: the walk does not enter it. */
   ASSERT_EQ(mount("none", (root / "a/b/keep").c_str(), "tmpfs", 0, NULL), 0) << errno;
   ChildOutcome outcome = RunCheckedInChild([&] {
      errno = 0;
      EXPECT_FALSE(File_DeleteDirectoryTree((root / "a").c_str()));
      EXPECT_EQ(errno, EXDEV);
   });
   umount((root / "a/b/keep").c_str());
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_TRUE(fs::exists(root / "a/b/keep"));
}

} // namespace
