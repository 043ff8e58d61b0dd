/*
 * What the file layer tells the user when it fails (the calling thread's
 * pending messages) and its file times: modification time as text, the
 * four times as 100-ns intervals since 1601, and setting them, on real
 * files in temporary folders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "lib/public/file.h"
#include "lib/public/msg.h"
#include "lib/public/timeutil.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

/* The pending messages as "id: text" lines, oldest first; the list is emptied. */
std::string
TakePendingText()
{
   // The list belongs to this function once it is taken, so it is freed here after the text has
   // been built.
   MsgList *pending = Msg_TakePending();
   std::string text;

   // Each message is rendered on its own so that its id can be put in front of its text. The
   // duplicate of m can bring the messages after it along, so its tail is freed and unlinked
   // before the join. Otherwise the text of later messages would turn up again under an earlier
   // id.
   for (const MsgList *m = pending; m != NULL; m = m->next) {
      MsgList *one = MsgList_Duplicate(m);
      MsgList_Free(one->next);
      one->next = NULL;
      text += std::string(m->id) + ": " + TakeCString(MsgList_Join(one));
      MsgList_Free(one);
   }
   MsgList_Free(pending);
   return text;
}

// Clears the pending messages before and after each test. The tests compare the complete text or
// expect nothing pending, so a message left by an earlier test on the same thread would break
// them.
class FileMessages : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      Msg_Reset(FALSE);
   }
   void
   TearDown() override
   {
      Msg_Reset(FALSE);
   }
};

TEST_F(FileMessages, CwdOfARemovedFolderTellsTheUser)
{
   TempFolder folder;
   fs::create_directory(folder / "gone");

   // The working directory belongs to the whole process, so the child is the one that enters the
   // folder and deletes it. The parent keeps a valid directory and sees the result through the
   // exit code and the captured output.
   auto outcome = RunCheckedInChild([&] {
      ASSERT_EQ(chdir((folder / "gone").c_str()), 0);
      ASSERT_EQ(rmdir((folder / "gone").c_str()), 0);
      EXPECT_EQ(File_Cwd(NULL), nullptr);
      // errno is checked straight after the call, before collecting the messages can change it.
      EXPECT_EQ(errno, ENOENT);
      EXPECT_EQ(TakePendingText(),
                "msg.filePosix.getcwd: Unable to retrieve the current working directory: No such "
                "file or directory. Check if the directory has been deleted or unmounted.\n");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("FILE: File_Cwd: getcwd() failed: No such file"));
}

TEST_F(FileMessages, CwdThatWorksAddsNothing)
{
   // The counterpart of the failure above: a successful call returns the directory and leaves no
   // message behind.
   EXPECT_EQ(TakeCString(File_Cwd(NULL)), fs::current_path().string());
   EXPECT_FALSE(Msg_HasPending());
}

// The first argument is the file to be replaced, the second the one that takes its place. Each
// call gets far enough to fail at a different step, and the message id shows which step that was.
TEST_F(FileMessages, ReplaceWithTellsWhichStepFailed)
{
   TempFolder folder;
   auto old = folder.Write("old", "old");
   std::string missing = (folder / "missing").string();
   std::string badName = (folder / "caf\xE9").string();

   fs::create_directory(folder / "dir");
   std::string dir = (folder / "dir").string();

   errno = 0;
   // The old file's mode is copied to the new file before the rename, so a missing new file is
   // already noticed at the mode copy and the rename is not reached.
   EXPECT_FALSE(File_ReplaceWith(old.c_str(), missing.c_str()));
   EXPECT_EQ(errno, ENOENT);
   EXPECT_EQ(TakePendingText(), "msg.filePosix.replaceChmodFailed: Failed to duplicate file "
                                "permissions from \"" +
                                   old.string() + "\" to \"" + missing +
                                   "\": No such file or directory\n");

   // The mode can be copied from a directory, so this call gets as far as the rename. A regular
   // file cannot be renamed over a directory, which gives EISDIR.
   EXPECT_FALSE(File_ReplaceWith(dir.c_str(), old.c_str()));
   EXPECT_EQ(errno, EISDIR);
   EXPECT_EQ(TakePendingText(), "msg.filePosix.replaceRenameFailed: Failed to rename \"" +
                                   old.string() + "\" to \"" + dir + "\": Is a directory\n");

   // The byte E9 followed by the end of the name is not valid UTF-8, so the path cannot be
   // converted and the call fails with ERANGE.
   EXPECT_FALSE(File_ReplaceWith(old.c_str(), badName.c_str()));
   EXPECT_EQ(errno, ERANGE);
   EXPECT_EQ(TakePendingText(), "msg.filePosix .replaceConversionFailed: Failed to convert file "
                                "path \"" +
                                   badName + "\" to current encoding\n");

   // A null path sets errno to EFAULT but adds no message for the user.
   EXPECT_FALSE(File_ReplaceWith(NULL, old.c_str()));
   EXPECT_EQ(errno, EFAULT);
   EXPECT_FALSE(Msg_HasPending());
}

TEST_F(FileMessages, ReplaceWithOnAReadOnlyVolumeFailsAtTheModeCopy)
{
   TempFolder folder;
   fs::path volume = folder / "ro";
   fs::create_directory(volume);
   // The volume is mounted writable first because the two files must be created on it, and only
   // then remounted read-only. Mounting needs root rights.
   ASSERT_EQ(mount("none", volume.c_str(), "tmpfs", 0, NULL), 0) << errno;
   auto old = folder.Write("ro/old", "old");
   auto fresh = folder.Write("ro/new", "new");
   ASSERT_EQ(mount("none", volume.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, NULL), 0) << errno;

   errno = 0;
   EXPECT_FALSE(File_ReplaceWith(old.c_str(), fresh.c_str()));
   // errno and the text are saved before the unmount, which could change errno. The checks wait
   // until the volume is gone, so a failed one cannot leave it mounted inside the temporary
   // folder.
   int error = errno;
   std::string text = TakePendingText();
   umount(volume.c_str());
   EXPECT_EQ(error, EROFS);
   EXPECT_EQ(text,
             "msg.filePosix.replaceChmodFailed: Failed to duplicate file permissions from \"" +
                old.string() + "\" to \"" + fresh.string() + "\": Read-only file system\n");
}

/* The NT time (100-ns intervals since 1601) of a Unix time. */
int64_t
NtTime(time_t seconds, long nanoseconds)
{
   // The cast gives the signed type that the file time calls use, where -1 can stand for an
   // unknown time. For example, 1600000000 s and 123456700 ns become 116444736000000000 +
   // 16000000000000000 + 1234567 = 132444736001234567.
   return (int64_t)TimeUtil_UnixTimeToNtTime(seconds, nanoseconds);
}

TEST(FileTimes, ModificationTimeAsText)
{
   TempFolder folder;
   auto path = folder.Write("file", "x");
   // UTIME_OMIT leaves the access time alone, so only the modification time is set.
   struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
   ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
   time_t when = 1700000000;
   std::string expected = ctime(&when);
   // ctime ends its text with a newline, which the file layer's text does not have.
   expected.pop_back();

   EXPECT_EQ(TakeCString(File_ModTimeText(path.c_str())), expected);
   EXPECT_EQ(File_ModTimeText((folder / "none").c_str()), nullptr);
}

TEST(FileTimes, SetThenGetRoundTripsToTheHundredNanoseconds)
{
   TempFolder folder;
   auto path = folder.Write("file", "x");
   // Both nanosecond values are multiples of 100, so no digits are lost in the conversion:
   // 987654300 ns is 9876543 intervals and converts back exactly.
   int64_t access = NtTime(1600000000, 123456700);
   int64_t write = NtTime(1650000000, 987654300);

   // The creation time of 42 is accepted but not stored; reading the times back gives -1 for it.
   ASSERT_TRUE(File_SetTimes(path.c_str(), 42, access, write));
   int64_t creation, gotAccess, gotWrite, change;
   ASSERT_TRUE(File_GetTimes(path.c_str(), &creation, &gotAccess, &gotWrite, &change));
   EXPECT_EQ(creation, -1);
   EXPECT_EQ(gotAccess, access);
   EXPECT_EQ(gotWrite, write);
   // Comparing with stat as well catches a conversion error that setting and getting share and
   // that would cancel out in the round trip.
   struct stat info;
   ASSERT_EQ(stat(path.c_str(), &info), 0);
   EXPECT_EQ(change, NtTime(info.st_ctim.tv_sec, info.st_ctim.tv_nsec));
   EXPECT_EQ(info.st_mtim.tv_sec, 1650000000);
   EXPECT_EQ(info.st_mtim.tv_nsec, 987654300);
}

TEST(FileTimes, TimesBelowOneAreLeftAsTheyAre)
{
   TempFolder folder;
   auto path = folder.Write("file", "x");
   int64_t access = NtTime(1600000000, 0);
   int64_t write = NtTime(1650000000, 0);
   ASSERT_TRUE(File_SetTimes(path.c_str(), -1, access, write));

   struct Case {
      int64_t access;
      int64_t write;
      int64_t expectAccess;
      int64_t expectWrite;
   } cases[] = {
      {0, 0, access, write},
      {0, NtTime(1660000000, 0), access, NtTime(1660000000, 0)},
      {NtTime(1610000000, 0), -5, NtTime(1610000000, 0), NtTime(1660000000, 0)},
   };
   // The cases build on each other, so their order matters. The second sets the write time to
   // 1660000000, and the third passes -5 and expects that same value to be still there.
   for (const Case &c : cases) {
      ASSERT_TRUE(File_SetTimes(path.c_str(), -1, c.access, c.write));
      int64_t creation, gotAccess, gotWrite, change;
      ASSERT_TRUE(File_GetTimes(path.c_str(), &creation, &gotAccess, &gotWrite, &change));
      EXPECT_EQ(gotAccess, c.expectAccess) << c.access;
      EXPECT_EQ(gotWrite, c.expectWrite) << c.write;
   }
}

TEST(FileTimes, RelativePathsLinksAndFailures)
{
   TempFolder folder;
   auto path = folder.Write("file", "x");
   fs::create_symlink(path, folder / "link");
   // The link gets a time of its own, different from the one its target is given below, so the
   // result shows which of the two was read.
   struct timespec linkTimes[2] = {{1500000000, 0}, {1500000000, 0}};
   ASSERT_EQ(utimensat(AT_FDCWD, (folder / "link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

   // The relative names need a change of working directory, which stays confined to the child.
   auto outcome = RunCheckedInChild([&] {
      ASSERT_EQ(chdir(folder.path().c_str()), 0);
      EXPECT_TRUE(File_SetTimes("file", 0, NtTime(1600000000, 0), NtTime(1600000000, 0)));
      struct stat info;
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mtime, 1600000000);

      /* The link's own times, not its target's. */
      int64_t creation, access, write, change;
      ASSERT_TRUE(File_GetTimes("link", &creation, &access, &write, &change));
      EXPECT_EQ(write, NtTime(1500000000, 0));

      // A failed call overwrites all four results with -1, even though they still held the link's
      // times.
      EXPECT_FALSE(File_GetTimes("none", &creation, &access, &write, &change));
      EXPECT_EQ(creation, -1);
      EXPECT_EQ(access, -1);
      EXPECT_EQ(write, -1);
      EXPECT_EQ(change, -1);

      errno = 0;
      // A null path is an error only when there is a time to set. With both times 0 there is
      // nothing to do, and the call succeeds.
      EXPECT_FALSE(File_SetTimes(NULL, 0, 1, 1));
      EXPECT_EQ(errno, EINVAL);
      EXPECT_TRUE(File_SetTimes(NULL, 0, 0, 0));
      EXPECT_FALSE(File_SetTimes("caf\xE9", 0, 1, 1));
      EXPECT_FALSE(File_SetTimes("none", 0, NtTime(1600000000, 0), 0));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("FILE: File_GetTimes: error stating file \"none\": No "
                                         "such file or directory\n"));
   EXPECT_THAT(outcome.output, HasSubstr("FILE: File_SetTimes: failed to convert \"caf\xE9\" to "
                                         "current encoding\n"));
}

} // namespace
