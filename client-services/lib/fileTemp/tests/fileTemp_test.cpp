/*
 * Safe temporary directories and numbered names in temporary folders (and
 * an empty /var/tmp of a mount namespace of the test's own, so the
 * machine's is neither seen nor touched): the directory made once and
 * re-made when removed, names with the wrong owner, bits or a link refused,
 * the private kind, TMPDIR believed only by a program running with its own
 * ids.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/public/fileTemp.h"
#include "lib/public/preference.h"
#include "testing/ChildProcess.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::ChildOptions;
using zv::testing::ChildProcess;
using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

/* Points the "tmpDirectory" setting at base, in this (child) process. */
void
UseBase(const fs::path &base)
{
   Preference_OpenWithoutUser();
   Preference_SetFromString(("tmpDirectory=" + base.string()).c_str(), TRUE);
}

/* Gives this (child) process a mount namespace of its own with an empty /var/tmp. */
void
UsePrivateVarTmp()
{
   ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
   // Mounts may still be shared between namespaces after unshare; making the whole tree private
   // keeps the tmpfs mounted next from appearing in the machine's own namespace.
   ASSERT_EQ(mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL), 0) << strerror(errno);
   ASSERT_EQ(mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777"), 0) << strerror(errno);
}

// Uses lstat, so a link is reported as a link. The file type bits stay in, which lets callers
// check type and permissions with one comparison such as S_IFDIR | 0700.
mode_t
ModeOf(const std::string &path)
{
   struct stat info;
   EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
   return info.st_mode;
}

// The second call is answered from the cached slot. After rmdir the slot still holds the path, and
// the lookup makes the directory again under that name. The expected "quorvant-root" means the
// test has to run as the user root.
TEST(FileSafeTmpDir, MadeOnceAndRemadeWhenRemoved)
{
   TempFolder folder;
   auto outcome = RunCheckedInChild([&] {
      UseBase(folder.path());
      std::string dir = TakeCString(File_SafeTmpDirShared(TRUE));
      EXPECT_EQ(dir, (folder / "quorvant-root").string());
      EXPECT_EQ(ModeOf(dir), S_IFDIR | 0700);
      EXPECT_EQ(TakeCString(File_SafeTmpDirShared(TRUE)), dir);
      ASSERT_EQ(rmdir(dir.c_str()), 0);
      EXPECT_EQ(TakeCString(File_SafeTmpDirShared(TRUE)), dir);
      EXPECT_TRUE(fs::is_directory(dir));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(FileSafeTmpDir, ANameThatIsNotSafeIsPassedOver)
{
   struct Case {
      const char *what;
      void (*prepare)(const fs::path &name);
   } cases[] = {
      {"open bits",
       [](const fs::path &name) {
          fs::create_directory(name);
          chmod(name.c_str(), 0755);
       }},
      {"another owner",
       [](const fs::path &name) {
          fs::create_directory(name);
          chmod(name.c_str(), 0700);
          // Type and bits are right here, so only the owner can be the reason for refusal. Giving
          // a directory away needs root.
          EXPECT_EQ(chown(name.c_str(), 65534, 65534), 0);
       }},
      {"a link to a safe folder",
       [](const fs::path &name) {
          // The target alone would pass; it is the link, seen by lstat, that has to be refused.
          fs::path target = name.parent_path() / "elsewhere";
          fs::create_directory(target);
          chmod(target.c_str(), 0700);
          fs::create_directory_symlink(target, name);
       }},
   };
   for (const Case &c : cases) {
      // A new folder per case keeps a numbered directory made in one case from being picked up by
      // the next.
      TempFolder folder;
      fs::path name = folder / "quorvant-root";
      c.prepare(name);
      auto outcome = RunCheckedInChild([&] {
         UseBase(folder.path());
         std::string dir = TakeCString(File_SafeTmpDirShared(TRUE));
         // The plain name is taken by something unusable and no numbered one exists, so the lookup
         // falls through to a new random number.
         EXPECT_THAT(dir, MatchesRegex(name.string() + "-[0-9]+")) << c.what;
         EXPECT_EQ(ModeOf(dir), S_IFDIR | 0700);
      });
      EXPECT_EQ(outcome.exitCode, 0) << c.what << outcome.output;
   }
}

TEST(FileSafeTmpDir, ThePrivateKindHasItsOwnNameAndReusesIt)
{
   TempFolder folder;
   // An acceptable shared directory is already there, to show that the private lookup does not
   // take it.
   fs::create_directory(folder / "quorvant-root");
   chmod((folder / "quorvant-root").c_str(), 0700);
   auto outcome = RunCheckedInChild([&] {
      UseBase(folder.path());
      // getpid is called inside the child because the private name carries the id of the process
      // that asks.
      std::string prefix = (folder / ("quorvant-root_" + std::to_string(getpid()) + "-")).string();
      std::string dir = TakeCString(File_SafeTmpDirPrivate(TRUE));
      EXPECT_THAT(dir, StartsWith(prefix));
      EXPECT_EQ(ModeOf(dir), S_IFDIR | 0700);
      // Shared and private answers sit in separate slots, so the private lookup before does not
      // change this one.
      EXPECT_EQ(TakeCString(File_SafeTmpDirShared(TRUE)), (folder / "quorvant-root").string());
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(FileSafeTmpDir, VarTmpKeepsItsSlash)
{
   auto outcome = RunCheckedInChild([] {
      UsePrivateVarTmp();
      unsetenv("TMPDIR");
      // FALSE leaves out the setting and TMPDIR is unset, so the first fallback "/var/tmp/" is
      // used; joined with another slash it gives two.
      EXPECT_EQ(TakeCString(File_SafeTmpDirShared(FALSE)), "/var/tmp//quorvant-root");
      EXPECT_EQ(ModeOf("/var/tmp/quorvant-root"), S_IFDIR | 0700);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

/* Run by the test below in a copy of this program: prints the shared safe directory. */
TEST(FileSafeTmpDirHelper, PrintShared)
{
   if (getenv("ZV_TMPDIR_HELPER") == NULL) {
      GTEST_SKIP() << "run by TmpdirIsBelievedOnlyWithTheProgramsOwnIds";
   }
   // When TMPDIR is refused the lookup falls back to /var/tmp, which must then be this process's
   // own.
   UsePrivateVarTmp();
   /* The C library drops TMPDIR from a program started with changed ids; it may be set later. */
   setenv("TMPDIR", getenv("ZV_TMPDIR_HELPER"), 1);
   char *dir = File_SafeTmpDirShared(FALSE);
   printf("dir=%s\n", dir == NULL ? "" : dir);
   fflush(stdout);
   free(dir);
}

TEST(FileSafeTmpDir, TmpdirIsBelievedOnlyWithTheProgramsOwnIds)
{
   TempFolder folder;
   fs::create_directory(folder / "tmpdir");
   fs::path program = folder / "helper";
   // A copy, so that owner and mode can be changed without touching the running test program.
   fs::copy_file("/proc/self/exe", program);
   std::vector<std::string> argv = {"helper", "--gtest_filter=FileSafeTmpDirHelper.PrintShared"};
   ChildOptions options;
   options.environment = {"ZV_TMPDIR_HELPER=" + (folder / "tmpdir").string()};

   struct Case {
      const char *what;
      mode_t mode;
      bool believed;
   } cases[] = {
      {"plain", 0755, true},
      /* Set-group-id to another group: started with changed ids, though not set-user-id. */
      {"set-group-id", 02755, false},
   };
   for (const Case &c : cases) {
      // chown comes before chmod because changing the owner or group of an executable can clear
      // its set-id bits.
      ASSERT_EQ(chown(program.c_str(), 0, 65534), 0);
      ASSERT_EQ(chmod(program.c_str(), c.mode), 0);
      auto child = ChildProcess::Start(program, argv, options);
      ASSERT_TRUE(child);
      auto line = child->WaitForLine("dir=");
      ASSERT_TRUE(line) << child->Output();
      EXPECT_EQ(child->WaitForExit(), 0);
      // Compares two truth values: the plain copy must print the directory under TMPDIR, and the
      // set-group-id copy must print something else.
      EXPECT_EQ(*line == "dir=" + (folder / "tmpdir/quorvant-root").string(), c.believed)
         << c.what << ": " << *line;
   }
}

TEST(FileTempNames, FilesAndDirectoriesWithNumbers)
{
   TempFolder folder;
   auto outcome = RunCheckedInChild([&] {
      UseBase(folder.path());
      char *path = NULL;
      int fd = File_MakeSafeTemp("report", &path);
      ASSERT_GE(fd, 0);
      std::string file = TakeCString(path);
      EXPECT_THAT(file, MatchesRegex((folder / "quorvant-root/report").string() + "[0-9]*[13579]"));
      EXPECT_EQ(ModeOf(file), S_IFREG | 0600);
      close(fd);

      fd = File_MakeSafeTemp(NULL, &path);
      EXPECT_THAT(TakeCString(path), StartsWith((folder / "quorvant-root/zenlith").string()));
      close(fd);

      // A full path is split, so the file lands in folder with the prefix "own" and not in
      // quorvant-root.
      fd = File_MakeSafeTemp((folder / "own").c_str(), &path);
      EXPECT_THAT(TakeCString(path), MatchesRegex((folder / "own").string() + "[0-9]+"));
      close(fd);

      std::string dir = TakeCString(File_MakeSafeTempDir(NULL));
      EXPECT_THAT(dir, MatchesRegex((folder / "quorvant-root/safeDir").string() + "[0-9]*[02468]"));
      EXPECT_EQ(ModeOf(dir), S_IFDIR | 0700);

      errno = 0;
      // path still holds an old pointer here; the call clears it before it refuses the NULL
      // directory.
      EXPECT_EQ(File_NewTempFile(NULL, "x", &path), -1);
      EXPECT_EQ(errno, EFAULT);
      EXPECT_EQ(path, nullptr);
      // ENOENT is not EEXIST, so the first attempt ends the search, and its log line is the one
      // looked for at the end.
      EXPECT_EQ(File_NewTempFile((folder / "none").c_str(), "x", &path), -1);
      EXPECT_EQ(errno, ENOENT);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("FILE: Failed to create temporary file; dir"));
}

} // namespace
