/*
 * File I/O handles on real files: opening per action, reads and writes
 * with their end-of-file and error statuses, privileged opens, the lock
 * taken with an open against a holder in another process, sizes and the
 * atomic-replace pair.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/public/fileIO.h"
#include "lib/public/fileLock.h"
#include "platform/identity/ThreadIdentity.h"
#include "testing/ChildProcess.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

using zv::testing::ChildProcess;
using zv::testing::RunCheckedInChild;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The steps share one path and build on each other: the first create leaves a file on disk, and
// that file decides how the later calls end.
TEST(FileIOCreate, ActionsAndTheEmptyHandleAfterAFailure)
{
   TempFolder folder;
   auto path = folder / "f";
   FileIOHandle file;

   // The handle is plain stack memory until this call puts it into the empty state, so this has to
   // come before the first open or create.
   FileIO_Invalidate(&file);
   ASSERT_EQ(FileIO_Create(&file, path.c_str(), FileIOFlagWrite, FileIOActionCreateNew, 0640),
             FileIOStatus::Success);
   EXPECT_TRUE(FileIO_IsValid(&file));
   EXPECT_STREQ(FileIO_Filename(&file), path.c_str());
   EXPECT_EQ(FileIO_AccessFlags(&file), FileIOFlagWrite);
   EXPECT_EQ(FileIO_Close(&file), FileIOStatus::Success);
   EXPECT_FALSE(FileIO_IsValid(&file));

   // The file from the first create is still there, so the same arguments now give Exists. The
   // handle comes back empty, with no file name kept, and needs no close.
   EXPECT_EQ(FileIO_Create(&file, path.c_str(), FileIOFlagWrite, FileIOActionCreateNew, 0640),
             FileIOStatus::Exists);
   EXPECT_FALSE(FileIO_IsValid(&file));
   EXPECT_EQ(file.fileName, nullptr);
   // These are the arguments that were refused a moment ago; here the existing file is opened
   // instead, and the result is Success rather than Exists.
   EXPECT_EQ(
      FileIO_CreateOrReopen(&file, path.c_str(), FileIOFlagWrite, FileIOActionCreateNew, 0640),
      FileIOStatus::Success);
   FileIO_Close(&file);

   EXPECT_EQ(FileIO_Open(&file, (folder / "none").c_str(), FileIOFlagRead, FileIOActionExisting),
             FileIOStatus::NotFound);
   EXPECT_EQ(errno, ENOENT);
   // Cleared so that the EFAULT checked below can only come from the call with the NULL path, not
   // from the open before it, which left ENOENT.
   errno = 0;
   EXPECT_EQ(FileIO_Open(&file, NULL, FileIOFlagRead, FileIOActionExisting), FileIOStatus::Generic);
   EXPECT_EQ(errno, EFAULT);
}

TEST(FileIOReadWrite, EndOfFileAndAppend)
{
   TempFolder folder;
   auto path = folder.Write("f", "abcd");
   FileIOHandle file;
   char buffer[16];
   size_t done = 0;

   FileIO_Invalidate(&file);
   ASSERT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagRead, FileIOActionExisting),
             FileIOStatus::Success);
   // Ten bytes are asked of a file of four. The status is Eof, yet the four bytes are delivered
   // and counted in done, so a caller has to look at the count even when the status is not
   // Success.
   EXPECT_EQ(FileIO_Read(&file, buffer, 10, &done), FileIOStatus::Eof);
   EXPECT_EQ(done, 4u);
   EXPECT_EQ(FileIO_Seek(&file, 1, FileIOSeekBegin), 1);
   // From offset 1 of "abcd" two bytes are available, so the request is met in full and the status
   // is Success, not Eof.
   EXPECT_EQ(FileIO_Read(&file, buffer, 2, &done), FileIOStatus::Success);
   EXPECT_EQ(std::string(buffer, 2), "bc");
   EXPECT_EQ(FileIO_GetSize(&file), 4);
   FileIO_Close(&file);

   ASSERT_EQ(
      FileIO_Open(&file, path.c_str(), FileIOFlagWrite | FileIOFlagAppend, FileIOActionExisting),
      FileIOStatus::Success);
   // The file was just opened and no seek was made; the append flag alone puts "ef" behind "abcd"
   // and makes six bytes.
   EXPECT_EQ(FileIO_Write(&file, "ef", 2, &done), FileIOStatus::Success);
   EXPECT_EQ(done, 2u);
   EXPECT_EQ(FileIO_SyncToDisk(&file), FileIOStatus::Success);
   // Cuts the six bytes "abcdef" to five, which gives the "abcde" read back after the close.
   EXPECT_TRUE(FileIO_SetLength(&file, 5));
   FileIO_Close(&file);
   EXPECT_EQ(folder.Read("f"), "abcde");
   EXPECT_EQ(FileIO_GetSizeByPath(path.c_str()), 5);
   // A missing file gives -1, so it can be told from an empty one, whose size is 0.
   EXPECT_EQ(FileIO_GetSizeByPath((folder / "none").c_str()), -1);

   // The truncate action empties the file as part of the open; nothing is written before the
   // close.
   ASSERT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagWrite, FileIOActionTruncate),
             FileIOStatus::Success);
   FileIO_Close(&file);
   EXPECT_EQ(folder.Read("f"), "");
}

TEST(FileIOReadWrite, ATransferAboveTheLimitIsFatal)
{
   // The oversized request ends the process with exit code 1, so it is made in a child and judged
   // by its output.
   auto outcome = RunCheckedInChild([] {
      FileIOHandle file;
      FileIO_Invalidate(&file);
      char byte;
      // The size is 2^31, one more than a signed 32-bit number can hold. The handle is empty and
      // the buffer has a single byte, so the size has to be refused before either is used.
      FileIO_Read(&file, &byte, 0x80000000u, NULL);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   // The place and number in this line are compared literally, so a change to them in the library
   // needs the same change here.
   EXPECT_THAT(outcome.output, HasSubstr("VERIFY lib/file/fileIOPosix:956\n"));
}

TEST(FileIOFlags, UnlinkAfterOpenNoFollowAndPrivileged)
{
   TempFolder folder;
   auto path = folder.Write("f", "x");
   fs::create_symlink(path, folder / "link");
   FileIOHandle file;

   FileIO_Invalidate(&file);
   ASSERT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagRead | FileIOFlagUnlinkAfterOpen,
                         FileIOActionExisting),
             FileIOStatus::Success);
   // The name goes as soon as the open succeeds, while the handle stays usable: on POSIX systems
   // an unlinked file lives until its last descriptor is closed.
   EXPECT_FALSE(fs::exists(path));
   FileIO_Close(&file);

   // The open above removed the name the link points to. Without a new file the link would dangle,
   // and a followed link would fail for that reason instead of showing whether it was refused.
   folder.Write("f", "x");
   EXPECT_NE(FileIO_Open(&file, (folder / "link").c_str(), FileIOFlagRead | FileIOFlagNoFollow,
                         FileIOActionExisting),
             FileIOStatus::Success);
   EXPECT_EQ(errno, ELOOP);

   /* A privileged open never creates or truncates. */
   EXPECT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagWrite | FileIOFlagPrivileged,
                         FileIOActionCreateTruncate),
             FileIOStatus::NoPerm);
   // The refusal has to come before any truncation, and the old content proves it: CreateTruncate
   // would have left the file empty.
   EXPECT_EQ(folder.Read("f"), "x");

   /* A mandatory lock is not offered. */
   EXPECT_EQ(FileIO_Open(&file, path.c_str(),
                         FileIOFlagRead | FileIOFlagLockAdvisory | FileIOFlagLockMandatory,
                         FileIOActionExisting),
             FileIOStatus::Lock);
}

TEST(FileIOFlags, APrivilegedOpenReadsWhatOnlyRootMay)
{
   TempFolder folder;
   auto path = folder.Write("secret", "s");
   ASSERT_EQ(chmod(path.c_str(), 0600), 0);
   // The folder may be entered by all, so the lowered thread reaches the file and is stopped by
   // the file's own mode 0600, not on the way to it.
   ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);

   // The starting values are the opposite of what is expected, so a thread that stops early cannot
   // pass the checks after the join.
   FileIOStatus plain = FileIOStatus::Success;
   FileIOStatus privileged = FileIOStatus::Generic;
   uid_t after = 0;
   std::thread lowered([&] {
      /* Only this thread runs as nobody; the privileged open goes back to root for the open. */
      ASSERT_EQ(pthread_setugid_np(65534, 65534), 0);
      FileIOHandle file;
      FileIO_Invalidate(&file);
      plain = FileIO_Open(&file, path.c_str(), FileIOFlagRead, FileIOActionExisting);
      // The handle is used again without a new FileIO_Invalidate, because the refused open has
      // left it empty.
      privileged = FileIO_Open(&file, path.c_str(), FileIOFlagRead | FileIOFlagPrivileged,
                               FileIOActionExisting);
      // Taken after the privileged open to show that the raised identity lasted only for that open
      // and the thread is back at uid 65534.
      after = geteuid();
      FileIO_Close(&file);
      pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE);
   });
   // The lambda writes to locals of this function by reference, so they may be read only after the
   // join.
   lowered.join();
   EXPECT_EQ(plain, FileIOStatus::NoPerm);
   EXPECT_EQ(privileged, FileIOStatus::Success);
   EXPECT_EQ(after, 65534u);
}

// Has the signature of open and fails whatever it is given. The test file is readable, so an EPERM
// can only have come from this hook.
int
HookOpen(const char *, int, ...)
{
   errno = EPERM;
   return -1;
}

TEST(FileIOFlags, APrivilegedOpenHookTakesOver)
{
   TempFolder folder;
   auto path = folder.Write("f", "x");
   auto outcome = RunCheckedInChild([&] {
      FileIOHandle file;
      FileIO_Invalidate(&file);
      // The hook is set for the whole process; setting it in the child keeps it away from the
      // other tests.
      FileIO_SetPrivilegedOpenHook(HookOpen);
      EXPECT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagRead | FileIOFlagPrivileged,
                            FileIOActionExisting),
                FileIOStatus::Generic);
      // The failure is also logged, and errno must still hold the hook's value after that.
      EXPECT_EQ(errno, EPERM);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("FILE:open error on " + path.string()));
}

TEST(FileIOLock, AnExclusiveHolderElsewhereTimesTheOpenOut)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   auto holder = ChildProcess::Fork([&] {
      int error = 0;
      FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL);
      printf("%s\n", lock != NULL ? "locked" : "failed");
      // Output to a pipe is buffered, so without the flush the parent would wait for "locked"
      // while this child waits for its release line.
      fflush(stdout);
      char line[16];
      // Blocks until the parent writes a line. If the input closes instead, fgets gives NULL and
      // the child ends without unlocking.
      if (fgets(line, sizeof line, stdin) != NULL && lock != NULL) {
         FileLock_Unlock(lock, &error, NULL);
      }
   });
   ASSERT_TRUE(holder);
   ASSERT_EQ(holder->NextLine(), "locked");

   // The open runs in a child because the library's line about the time-out is part of what is
   // checked.
   auto outcome = RunCheckedInChild([&] {
      FileIOHandle file;
      FileIO_Invalidate(&file);
      EXPECT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagRead | FileIOFlagLockAdvisory,
                            FileIOActionExisting),
                FileIOStatus::Lock);
      EXPECT_FALSE(FileIO_IsValid(&file));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("Lock timed out"));

   holder->WriteLine("release");
   EXPECT_EQ(holder->WaitForExit(), 0);

   /* Free again: the open takes the lock and the close gives it back. */
   FileIOHandle file;
   FileIO_Invalidate(&file);
   ASSERT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagWrite | FileIOFlagLockLegacy,
                         FileIOActionExisting),
             FileIOStatus::Success);
   EXPECT_NE(file.lockToken, nullptr);
   // The open asked for FileIOFlagLockLegacy, but the handle reports FileIOFlagLockAdvisory, so
   // the flags read back need not be the ones passed in.
   EXPECT_EQ(FileIO_AccessFlags(&file), FileIOFlagWrite | FileIOFlagLockAdvisory);
   EXPECT_TRUE(fs::exists(path.string() + ".lck"));
   FileIO_Close(&file);
   // This handle was the only holder, so its close removes the lock folder together with its
   // record.
   EXPECT_FALSE(fs::exists(path.string() + ".lck"));
}

TEST(FileIOLock, TheExclusiveOpenLockKeepsASecondOneOut)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   FileIOHandle first;
   FileIOHandle second;

   FileIO_Invalidate(&first);
   FileIO_Invalidate(&second);
   ASSERT_EQ(
      FileIO_Open(&first, path.c_str(), FileIOFlagRead | FileIOFlagExLock, FileIOActionExisting),
      FileIOStatus::Success);
   // Both handles are in one process, so the lock has to belong to the open file and not to the
   // process. The non-blocking flag matters: this thread closes the first handle only later, and
   // an open that waited for it would not return.
   EXPECT_EQ(FileIO_Open(&second, path.c_str(),
                         FileIOFlagRead | FileIOFlagExLock | FileIOFlagNonBlocking,
                         FileIOActionExisting),
             FileIOStatus::Generic);
   EXPECT_EQ(errno, EWOULDBLOCK);
   FileIO_Close(&first);
   EXPECT_EQ(
      FileIO_Open(&second, path.c_str(), FileIOFlagRead | FileIOFlagExLock, FileIOActionExisting),
      FileIOStatus::Success);
   FileIO_Close(&second);
}

TEST(FileIOAtomic, TheReplacedNameHoldsTheNewContents)
{
   TempFolder folder;
   auto path = folder.Write("config", "old");
   // An uncommon mode, so that finding 0604 on the temporary file shows it was copied from the
   // current file and is not a default.
   ASSERT_EQ(chmod(path.c_str(), 0604), 0);
   FileIOHandle current;
   FileIOHandle temp;
   size_t done;

   FileIO_Invalidate(&current);
   FileIO_Invalidate(&temp);
   ASSERT_EQ(FileIO_Open(&current, path.c_str(), FileIOFlagRead, FileIOActionExisting),
             FileIOStatus::Success);
   ASSERT_EQ(FileIO_AtomicTempFile(&current, &temp), FileIOStatus::Success);
   EXPECT_EQ(fs::status(path.string() + "~").permissions(), fs::perms(0604));
   ASSERT_EQ(FileIO_Write(&temp, "new", 3, &done), FileIOStatus::Success);
   // Puts the temporary file in the place of the old name and uses up temp, which is empty
   // afterwards. The current handle stays open for the reads below.
   ASSERT_TRUE(FileIO_AtomicUpdateEx(&temp, &current));
   EXPECT_FALSE(fs::exists(path.string() + "~"));
   EXPECT_FALSE(FileIO_IsValid(&temp));
   EXPECT_EQ(folder.Read("config"), "new");

   char buffer[8];
   // This handle was opened on the old file. Reading "new" through it shows that it now refers to
   // the replacement, still under the original file name.
   EXPECT_EQ(FileIO_Seek(&current, 0, FileIOSeekBegin), 0);
   EXPECT_EQ(FileIO_Read(&current, buffer, 3, &done), FileIOStatus::Success);
   EXPECT_EQ(std::string(buffer, 3), "new");
   EXPECT_STREQ(FileIO_Filename(&current), path.c_str());
   FileIO_Close(&current);
}

TEST(FileIOTexts, StatusesAndTheirTexts)
{
   EXPECT_STREQ(FileIO_ErrorText(FileIOStatus::NoSpc), FileIO_ErrorText(FileIOStatus::DQuot));
   EXPECT_STREQ(FileIO_ErrorText(FileIOStatus::NoSpc), "There is no space left on the device");
   // The message form puts an id for translation in front of the same kind of plain text.
   EXPECT_STREQ(FileIO_MsgError(FileIOStatus::NotFound),
                "@&!*@*@(msg.fileio.notfound)Could not find the file");
   EXPECT_EQ(FileIOErrnoToStatus(ENOENT), FileIOStatus::NotFound);
   EXPECT_EQ(FileIOErrnoToStatus(EDQUOT), FileIOStatus::DQuot);
   EXPECT_EQ(FileIOErrnoToStatus(EIO), FileIOStatus::Generic);

   // A code without a text costs a warning and gives "Unknown error", and the process goes on;
   // ErrorLast below ends it with exit code 1.
   auto unknown =
      RunCheckedInChild([] { EXPECT_STREQ(FileIO_ErrorText((FileIOStatus)13), "Unknown error"); });
   EXPECT_EQ(unknown.exitCode, 0);
   EXPECT_THAT(unknown.output, HasSubstr("Warning: FileIO_MsgError: bad code 13\n"));

   auto end = RunCheckedInChild([] { FileIO_MsgError(FileIOStatus::ErrorLast); });
   EXPECT_EQ(end.exitCode, 1);
   EXPECT_THAT(end.output, HasSubstr("NOT_IMPLEMENTED lib/file/fileIO:148\n"));
}

TEST(FileIOSizes, AllocationAccessAndStreams)
{
   TempFolder folder;
   auto path = folder.Write("f", "abc");
   FileIOHandle file;
   uint64_t size = 0;
   uint64_t allocated = 0;

   FileIO_Invalidate(&file);
   ASSERT_EQ(
      FileIO_Open(&file, path.c_str(), FileIOFlagRead | FileIOFlagWrite, FileIOActionExisting),
      FileIOStatus::Success);
   ASSERT_EQ(FileIOGetSizes(&file, &size, &allocated), FileIOStatus::Success);
   EXPECT_EQ(size, 3u);
   errno = 0;
   // Some file systems report no allocated blocks for a file this small. With 0 the subtraction
   // would wrap around to the largest 64-bit number and no longer ask for less than is there.
   if (allocated > 0) {
      EXPECT_FALSE(FileIO_Preallocate(&file, allocated - 1));
      EXPECT_EQ(errno, EINVAL);
   }
   // Not every file system can reserve space, so a refusal is accepted. Where it works, the
   // reserve grows to at least 1 MiB while the size stays at 3 bytes.
   if (FileIO_Preallocate(&file, allocated + (1 << 20))) {
      ASSERT_EQ(FileIOGetSizes(&file, &size, &allocated), FileIOStatus::Success);
      EXPECT_EQ(size, 3u);
      EXPECT_GE(allocated, 1u << 20);
   }
   EXPECT_TRUE(FileIO_SupportsFileSize(&file, 1ull << 40));
   EXPECT_GT(FileIO_ModTimeSeconds(&file), 0);

   FILE *stream = FileIO_DescriptorToStream(&file);
   ASSERT_NE(stream, nullptr);
   char text[4] = {};
   EXPECT_EQ(fread(text, 1, 3, stream), 3u);
   EXPECT_STREQ(text, "abc");
   // Closing the stream must leave the handle open, so the two cannot share one descriptor; each
   // is closed on its own.
   fclose(stream);
   EXPECT_TRUE(FileIO_IsValid(&file));
   FileIO_Close(&file);

   EXPECT_EQ(FileIO_Access(path.c_str(), FileIOAccessRead | FileIOAccessWrite),
             FileIOStatus::Success);
   // The access check reports a missing file as Generic, where an open reports NotFound.
   EXPECT_EQ(FileIO_Access((folder / "none").c_str(), FileIOAccessExists), FileIOStatus::Generic);
   EXPECT_EQ(FileIO_Access(NULL, FileIOAccessExists), FileIOStatus::Generic);
   EXPECT_EQ(errno, EFAULT);

   // The duplicate is what the handle closes at the end, so the process keeps its standard input.
   // The access flags come from the mode passed in, and there is no file name to report.
   FileIO_CreateFromDescriptor(&file, dup(0), O_RDWR | O_APPEND);
   EXPECT_EQ(FileIO_AccessFlags(&file), FileIOFlagRead | FileIOFlagWrite | FileIOFlagAppend);
   EXPECT_EQ(FileIO_Filename(&file), nullptr);
   FileIO_Close(&file);
}

} // namespace
