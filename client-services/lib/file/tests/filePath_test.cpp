/*
 * Path strings, attributes and directories of the file layer, on real
 * files in temporary folders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/public/file.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The slash at the split belongs to neither part, and repeated slashes before the name are dropped
// from the folder too: "a//b" gives "a" and "b". For a file directly under the root the folder is
// therefore empty, not "/".
TEST(FilePathName, SplitsAtTheLastSlash)
{
   struct {
      const char *path;
      const char *dir;
      const char *base;
   } cases[] = {
      {"/a/b.txt", "/a", "b.txt"}, {"/name", "", "name"}, {"name/", "name", ""},
      {"name", "", "name"},        {"a//b", "a", "b"},    {"/", "", ""},
   };
   for (auto c : cases) {
      char *dir;
      char *base;
      File_GetPathName(c.path, &dir, &base);
      EXPECT_EQ(TakeCString(dir), c.dir) << c.path;
      EXPECT_EQ(TakeCString(base), c.base) << c.path;
   }
   char *base;
   // A caller that needs only one of the parts passes NULL for the other.
   File_GetPathName("/x/y", NULL, &base);
   EXPECT_EQ(TakeCString(base), "y");

   char *volume;
   char *dir;
   // Unlike the split above, this one keeps the closing slash on the folder, so the parts joined
   // together give the path again. The volume is empty for such a path.
   File_SplitPathParts("/a/b/c", &volume, &dir, &base);
   EXPECT_EQ(TakeCString(volume), "");
   EXPECT_EQ(TakeCString(dir), "/a/b/");
   EXPECT_EQ(TakeCString(base), "c");
}

TEST(FilePathName, TrimJoinSqueeze)
{
   // Only slashes at the end are trimmed, so the root becomes an empty string while "a/b" stays as
   // it is.
   EXPECT_EQ(TakeCString(File_TrimSlashes("/")), "");
   EXPECT_EQ(TakeCString(File_TrimSlashes("a//")), "a");
   EXPECT_EQ(TakeCString(File_TrimSlashes("a/b")), "a/b");
   EXPECT_EQ(TakeCString(File_PathJoin("/", "name")), "/name");
   // The join leaves exactly one slash between the parts, however many they bring: "/a/" and "//b"
   // give "/a/b".
   EXPECT_EQ(TakeCString(File_PathJoin("/a/", "//b")), "/a/b");
   // Runs of slashes shrink to one, but a single slash at the end is kept.
   EXPECT_EQ(TakeCString(File_SqueezeSlashes("//a///b/")), "/a/b/");
   EXPECT_TRUE(File_IsFullPath("/x"));
   EXPECT_FALSE(File_IsFullPath("x"));
   EXPECT_FALSE(File_IsFullPath(NULL));
}

// The result is TRUE only when the path was the root already. Reaching the root from "/a" still
// gives FALSE, so a loop that climbs until TRUE also gets to handle "/" itself. A relative name
// without a slash steps to "/" as well.
TEST(FilePathName, StepsToTheParent)
{
   struct {
      const char *path;
      const char *parent;
      bool atRoot;
   } cases[] = {{"/", "/", true},   {"/a/b", "/a", false}, {"/a/b/", "/a", false},
                {"/a", "/", false}, {"a", "/", false},     {"a/b", "a", false}};
   for (auto c : cases) {
      // The call replaces the string behind the pointer, so it needs an allocated copy and not the
      // literal from the table.
      char *path = strdup(c.path);
      EXPECT_EQ(File_StepToParent(&path), c.atRoot) << c.path;
      EXPECT_EQ(TakeCString(path), c.parent) << c.path;
   }
}

TEST(FilePathName, PrefixesSearchListsAndExtensions)
{
   // The two lists are paired by index, and a slash at the end of an entry makes no difference. A
   // prefix must end at a whole path component: "/old/" matches "/old/a" and gives "/new/a", but
   // does not match "/oldies". No match gives NULL.
   const char *olds[] = {"/old/", "/other"};
   const char *news[] = {"/new", "/x/"};
   EXPECT_EQ(TakeCString(File_SubstitutePrefix("/old/a", olds, news, 2)), "/new/a");
   EXPECT_EQ(TakeCString(File_SubstitutePrefix("/other", olds, news, 2)), "/x");
   EXPECT_EQ(File_SubstitutePrefix("/oldies", olds, news, 2), nullptr);
   EXPECT_EQ(File_SubstitutePrefix("/old/a", olds, news, 0), nullptr);

   // An entry that is in the list already moves to the front instead of appearing twice, and the
   // others keep their order.
   EXPECT_EQ(TakeCString(File_SearchListPrepend("a;b;c", "b")), "b;a;c");
   EXPECT_EQ(TakeCString(File_SearchListPrepend("a;b;c", "c")), "c;a;b");
   EXPECT_EQ(TakeCString(File_SearchListPrepend("a;b", "z")), "z;a;b");

   // With a count of 0, whatever extension the name has is replaced. Only the last path component
   // is looked at, so the dot in "/d.x" does not count.
   EXPECT_EQ(TakeCString(File_SwapExtension("/d.x/f.txt", ".log", 0)), "/d.x/f.log");
   EXPECT_EQ(TakeCString(File_SwapExtension("/d.x/f", ".log", 0)), "/d.x/f.log");
   // The count says how many extensions follow. Only those are replaced; after any other the new
   // one is appended, so "f.dat" becomes "f.dat.log".
   EXPECT_EQ(TakeCString(File_SwapExtension("f.txt", ".log", 2, ".cfg", ".txt")), "f.log");
   EXPECT_EQ(TakeCString(File_SwapExtension("f.dat", ".log", 1, ".txt")), "f.dat.log");
   EXPECT_EQ(TakeCString(File_DropExtension("/d.x/f.tar.gz")), "/d.x/f.tar");
   EXPECT_EQ(TakeCString(File_DropExtension("/d.x/f")), "/d.x/f");
}

TEST(FileFullPath, ResolvesWhatExistsAndKeepsTheRest)
{
   TempFolder folder;
   // The temporary folder may itself be reached through a link, so the expected paths start from
   // its resolved form.
   fs::path real = fs::canonical(folder.path());
   fs::create_directories(real / "a");
   fs::create_directory_symlink(real / "a", real / "link");

   // The link is resolved before ".." is applied: "link" is "a", its parent is the real folder,
   // and "a" below that is the result.
   EXPECT_EQ(TakeCString(File_FullPath((real / "link/../a/./").c_str())), (real / "a").string());
   // Once a component does not exist, the rest is kept as written, including the double slash.
   EXPECT_EQ(TakeCString(File_FullPath((real / "link/missing//file").c_str())),
             (real / "a/missing//file").string());
   EXPECT_EQ(TakeCString(File_FullPath("/no-such-top-folder-here")), "/no-such-top-folder-here");

   // The string is needed for the comparison below, so it is held here and freed by hand.
   char *cwd = File_Cwd(NULL);
   ASSERT_NE(cwd, nullptr);
   EXPECT_EQ(TakeCString(File_FullPath(NULL)), fs::canonical(cwd).string());
   free(cwd);

   EXPECT_EQ(TakeCString(File_ExistingAncestor((real / "a/b/c").c_str())), (real / "a").string());
   // When nothing named in the path exists, the search ends at "/" for a full path and at "." for
   // a relative one.
   EXPECT_EQ(TakeCString(File_ExistingAncestor("/no-such-top-folder-here/x")), "/");
   EXPECT_EQ(TakeCString(File_ExistingAncestor("no-such-relative/x")), ".");
   // Links are resolved before the comparison, and the path need not exist: "link/x" counts as
   // "a/x" under the real folder.
   EXPECT_TRUE(File_UnderPath(real.c_str(), (real / "link/x").c_str()));
   EXPECT_FALSE(File_UnderPath((real / "a").c_str(), real.c_str()));
}

TEST(FileAttributes, TypesAndTests)
{
   TempFolder folder;
   auto file = folder.Write("f.txt", "hello");
   fs::create_symlink(file, folder / "link");
   FileStatRecord record;

   ASSERT_EQ(FileGetAttributes(file.c_str(), &record), 0);
   EXPECT_EQ(record.fileSize, 5u);
   EXPECT_EQ(record.fileType, FILE_TYPE_REGULAR);
   EXPECT_EQ(FileGetAttributes(folder.path().c_str(), &record), 0);
   EXPECT_EQ(record.fileType, FILE_TYPE_DIRECTORY);
   // The result is an errno value, with 0 for success. NULL may be passed for the record, at least
   // when the file is missing.
   EXPECT_EQ(FileGetAttributes((folder / "none").c_str(), NULL), ENOENT);

   EXPECT_TRUE(File_Exists(file.c_str()));
   EXPECT_FALSE(File_Exists((folder / "none").c_str()));
   EXPECT_TRUE(File_IsRegularFile(file.c_str()));
   EXPECT_TRUE(File_IsDirectory(folder.path().c_str()));
   EXPECT_TRUE(File_IsSymLink((folder / "link").c_str()));
   EXPECT_FALSE(File_IsSymLink(file.c_str()));
   EXPECT_TRUE(File_IsCharacterDevice("/dev/null"));
   EXPECT_TRUE(File_AnyComponentIsLink((folder / "link").c_str()));
   // This holds only while the temporary folder's own path has no link in it, since every
   // component is tested.
   EXPECT_FALSE(File_AnyComponentIsLink(file.c_str()));
   EXPECT_EQ(File_GetSizeOpen(file.c_str()), 5);
   EXPECT_EQ(File_GetSizeStat(file.c_str()), 5);
   EXPECT_EQ(File_GetSizeStat((folder / "none").c_str()), -1);
   EXPECT_GT(File_ModTimeSeconds(file.c_str()), 0);

   ASSERT_TRUE(File_SetFilePermissions(file.c_str(), 0640));
   mode_t mode = 0;
   ASSERT_TRUE(File_GetPermissionBits(file.c_str(), &mode));
   // Only the permission bits come back, without the file type that st_mode also carries.
   EXPECT_EQ(mode, 0640u);

   EXPECT_EQ(TakeCString(File_ResolveLinkOrSelf((folder / "link").c_str(), FALSE)), file.string());
   EXPECT_EQ(TakeCString(File_ResolveLinkOrSelf(file.c_str(), FALSE)), file.string());
   // A path that is no link comes back unchanged, but one that does not exist gives NULL.
   EXPECT_EQ(File_ResolveLinkOrSelf((folder / "none").c_str(), FALSE), nullptr);
}

TEST(FileAttributes, WritableFoldersForAnotherUser)
{
   TempFolder folder;
   fs::create_directory(folder / "mine");
   // Giving the folder to another user needs root rights. Mode 0755 on the outer folder lets that
   // user pass through it to "mine" but not write in it.
   ASSERT_EQ(chown((folder / "mine").c_str(), 65534, 65534), 0);
   ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);

   EXPECT_TRUE(File_IsWritableDir(folder.path().c_str())); /* root */
   auto outcome = RunCheckedInChild([&] {
      // The group must be changed first, because after setuid the process no longer has the right
      // to change it. The change cannot be undone, so it happens in a child.
      if (setgid(65534) != 0 || setuid(65534) != 0) {
         _exit(2);
      }
      EXPECT_TRUE(File_IsWritableDir((folder / "mine").c_str()));
      EXPECT_FALSE(File_IsWritableDir(folder.path().c_str()));
      EXPECT_FALSE(File_IsWritableDir("/no/such/folder"));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(FileDirectories, CreateHierarchyRemoveRename)
{
   TempFolder folder;
   std::string top = (folder / "a").string();
   std::string deep = top + "/b/c";
   char *topmost = NULL;

   // All three levels are missing, so the topmost folder created is "a". The second call creates
   // nothing and must reset the pointer to NULL, which keeps a caller from cleaning up folders
   // that were there before.
   ASSERT_TRUE(File_CreateDirectoryHierarchyEx(deep.c_str(), 0755, &topmost));
   EXPECT_EQ(TakeCString(topmost), top);
   EXPECT_TRUE(File_IsDirectory(deep.c_str()));
   ASSERT_TRUE(File_CreateDirectoryPath(deep.c_str(), &topmost));
   EXPECT_EQ(topmost, nullptr);

   auto file = folder.Write("a/file", "x");
   errno = 0;
   // The child is used here to capture the log. It names the component that stopped the creation,
   // the regular file, and not the full path asked for; error 20 is ENOTDIR on Linux.
   auto outcome = RunCheckedInChild([&] {
      EXPECT_FALSE(File_CreateDirectoryPath((file.string() + "/below").c_str(), NULL));
      EXPECT_EQ(errno, ENOTDIR);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("File_CreateDirectoryHierarchyEx: Failure on '" +
                                         file.string() + "'. Error = 20\n"));

   // A folder that exists already counts as success here, but a regular file of that name fails
   // with ENOTDIR. FileCreateDirectory below reports the existing folder as EEXIST instead.
   EXPECT_TRUE(File_MkdirOrExisting0777(deep.c_str()));
   errno = 0;
   EXPECT_FALSE(File_MkdirOrExisting0777(file.c_str()));
   EXPECT_EQ(errno, ENOTDIR);
   EXPECT_EQ(FileCreateDirectory(NULL, 0755), EFAULT);
   EXPECT_EQ(FileCreateDirectory(deep.c_str(), 0755), EEXIST);

   EXPECT_TRUE(File_DirHasNoEntries(deep.c_str()));
   EXPECT_FALSE(File_DirHasNoEntries(top.c_str()));
   EXPECT_TRUE(File_RemoveDir(deep.c_str()));
   EXPECT_EQ(FileRemoveDirectory(deep.c_str()), ENOENT);
   EXPECT_EQ(FileRename(file.c_str(), (folder / "moved").c_str()), 0);
   EXPECT_TRUE(File_Exists((folder / "moved").c_str()));
}

TEST(FileDirectories, SfSuffixes)
{
   TempFolder folder;
   fs::create_directory(folder / "d");
   // An empty folder passes because no entry breaks the rule. The suffix is case-sensitive, so
   // "b.SF" is enough to fail the whole folder, and a missing folder fails too.
   EXPECT_TRUE(File_AllEntriesHaveSfSuffix((folder / "d").c_str()));
   folder.Write("d/a.sf", "");
   EXPECT_TRUE(File_AllEntriesHaveSfSuffix((folder / "d").c_str()));
   folder.Write("d/b.SF", "");
   EXPECT_FALSE(File_AllEntriesHaveSfSuffix((folder / "d").c_str()));
   EXPECT_FALSE(File_AllEntriesHaveSfSuffix((folder / "none").c_str()));
}

TEST(FileReplaceWith, RenamesOverTheOldFileWithItsMode)
{
   TempFolder folder;
   auto old = folder.Write("old", "old");
   auto fresh = folder.Write("new", "new");
   // A mode that a new file would hardly get by default shows that the result carries the old
   // file's mode along with the new file's content.
   ASSERT_EQ(chmod(old.c_str(), 0604), 0);

   ASSERT_TRUE(File_ReplaceWith(old.c_str(), fresh.c_str()));
   EXPECT_EQ(folder.Read("old"), "new");
   EXPECT_FALSE(fs::exists(fresh));
   EXPECT_EQ(fs::status(old).permissions(), fs::perms(0604));
   errno = 0;
   EXPECT_FALSE(File_ReplaceWith(old.c_str(), NULL));
   EXPECT_EQ(errno, EFAULT);
   EXPECT_FALSE(File_ReplaceWith(old.c_str(), (folder / "none").c_str()));
   EXPECT_EQ(errno, ENOENT);
}

TEST(FileLocate, DirectThenAlongTheList)
{
   TempFolder folder;
   folder.Write("base/sub/target", "x");
   folder.Write("abs/other", "y");
   std::string base = (folder / "base").string();
   // The relative entries "." and "sub" are taken from the base folder, so "target" is found as
   // base/sub/target, while "other" is found through the absolute entry. The path is returned in
   // resolved form, and NULL may be passed when only the answer matters.
   std::string list = (folder / "abs").string() + ";.;sub";
   char *full = NULL;

   ASSERT_TRUE(File_LocateInSearchList("target", list.c_str(), base.c_str(), &full));
   EXPECT_EQ(TakeCString(full), fs::canonical(folder / "base/sub/target").string());
   ASSERT_TRUE(File_LocateInSearchList("other", list.c_str(), base.c_str(), NULL));
   EXPECT_FALSE(File_LocateInSearchList("sub/none", list.c_str(), base.c_str(), NULL));
   EXPECT_FALSE(File_LocateInSearchList("none", list.c_str(), base.c_str(), &full));
}

TEST(FileRandom, SleepsWithinItsBounds)
{
   for (int i = 0; i < 20; i++) {
      uint32_t ms = File_SleepRandom(0, 3);
      // The upper bound is excluded, so 0 and 3 allow 0, 1 or 2 ms. Equal bounds give that value
      // itself.
      EXPECT_LT(ms, 3u);
   }
   EXPECT_EQ(File_SleepRandom(1, 1), 1u);
   EXPECT_NE(File_RandomNumber(), File_RandomNumber());
}

TEST(FileExpandWritableDir, RootBecomesEmpty)
{
   // The slash at the end is dropped, so the root comes back as an empty string. That is still
   // success; failure is NULL, and callers must tell the two apart.
   EXPECT_EQ(TakeCString(File_ExpandWritableDir("/")), "");
   EXPECT_EQ(File_ExpandWritableDir("/no/such/folder"), nullptr);
   EXPECT_EQ(File_ExpandWritableDir(NULL), nullptr);
}

} // namespace
