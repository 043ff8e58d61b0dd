/*
 * Portable file locks between real processes: exclusive and shared holders
 * in forked children, a waiter that gets the lock once the holder leaves,
 * a killed holder's record removed by the next waiter, the 512-byte member
 * record, invalid and problematic entries, a read-only lock folder, a
 * lock folder that leaves the process's umask alone, and another user
 * (uid 65534 through setpriv) who puts a link in the lock folder's place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lib/file/fileLockInt.h"
#include "lib/public/base64.h"
#include "lib/public/fileLock.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/msgList.h"
#include "lib/public/uuid.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::ChildProcess;
using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace fs = std::filesystem;

/* Counts the process's umask calls: the lock folder must never change the umask. */
static std::atomic<int> umaskCalls{0};

// Being defined in the test program, this is used in place of the C library's function for calls
// bound through the dynamic linker. It still sets the mask, by the raw system call, because
// calling umask here would call itself.
extern "C" mode_t
umask(mode_t mask)
{
   umaskCalls++;
   return (mode_t)syscall(SYS_umask, mask);
}

namespace {

/*
 * A child that takes the lock, prints "locked" (or "failed <errno>") and
 * releases it when a line arrives on its input, then prints "released".
 */
std::unique_ptr<ChildProcess>
StartHolder(const fs::path &path, Bool shared)
{
   return ChildProcess::Fork([path, shared] {
      int error = 0;
      // The long wait lets a second holder stand in line behind the first until a test releases
      // it. A test that needs the refusal at once calls FileLock_Lock itself with
      // FILELOCK_TRY_ONCE.
      FileLockHandle *lock = FileLock_Lock(path.c_str(), shared, 10000, &error, NULL);
      if (lock == NULL) {
         printf("failed %d\n", error);
         fflush(stdout);
         return;
      }
      printf("locked\n");
      // The parent waits for this line before it goes on; left in the buffer it would arrive only
      // when the child ends.
      fflush(stdout);
      char line[16];
      // A closed input also ends the wait, but then the child leaves without unlocking and without
      // "released".
      if (fgets(line, sizeof line, stdin) != NULL) {
         FileLock_Unlock(lock, &error, NULL);
         // Printed only after the unlock has returned, so a parent that has read it may check the
         // lock folder at once.
         printf("released\n");
         fflush(stdout);
      }
   });
}

std::vector<std::string>
LockEntries(const fs::path &path)
{
   std::vector<std::string> names;
   std::error_code ec;
   // The error code form gives an empty list when the folder is missing, where the other form
   // would throw.
   for (const auto &entry : fs::directory_iterator(path.string() + ".lck", ec)) {
      names.push_back(entry.path().filename().string());
   }
   // Directory order is not defined; sorting lets the tests compare two listings directly.
   std::sort(names.begin(), names.end());
   return names;
}

TEST(FileLock, ExclusiveHolderKeepsOthersOutAndTheLastOneOutRemovesTheFolder)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   auto holder = StartHolder(path, FALSE);
   ASSERT_TRUE(holder);
   ASSERT_EQ(holder->NextLine(), "locked");
   ASSERT_EQ(LockEntries(path).size(), 1u);

   int error = 0;
   // An exclusive holder refuses a shared request as well as an exclusive one. Both are tried once
   // and end with EAGAIN.
   EXPECT_EQ(FileLock_Lock(path.c_str(), TRUE, FILELOCK_TRY_ONCE, &error, NULL), nullptr);
   EXPECT_EQ(error, EAGAIN);
   EXPECT_EQ(FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL), nullptr);
   EXPECT_EQ(error, EAGAIN);
   /* The refused attempts left nothing of theirs behind. */
   EXPECT_EQ(LockEntries(path).size(), 1u);
   EXPECT_TRUE(FileLock_HasHolders(path.c_str(), &error, NULL));

   holder->WriteLine("release");
   EXPECT_EQ(holder->NextLine(), "released");
   EXPECT_EQ(holder->WaitForExit(), 0);
   // The holder's record was the last, so its release takes the folder away too.
   EXPECT_FALSE(fs::exists(path.string() + ".lck"));
   EXPECT_FALSE(FileLock_HasHolders(path.c_str(), &error, NULL));
   // Having no holder is an answer and not a failure: the result is FALSE and the error is 0. A
   // caller needs both values to tell this from a listing that failed.
   EXPECT_EQ(error, 0);
}

TEST(FileLock, FailuresAreAddedToTheCallersMessages)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   auto holder = StartHolder(path, FALSE);
   ASSERT_EQ(holder->NextLine(), "locked");

   int error = 0;
   MsgList *messages = NULL;
   // The list starts as NULL and is created by the failing call; the caller frees it.
   EXPECT_EQ(FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, &messages), nullptr);
   ASSERT_NE(messages, nullptr);
   EXPECT_STREQ(messages->id, "msg.fileLock.posix");
   // The expected text is built from the platform's own error number and strerror, so it does not
   // depend on their values.
   EXPECT_EQ(TakeCString(MsgList_Join(messages)), "A file locking error (" +
                                                     std::to_string(EAGAIN) +
                                                     ") has occurred: " + strerror(EAGAIN) + ".\n");
   MsgList_Free(messages);

   /* No lock folder is no holder and no message; a listing that fails is both. */
   messages = NULL;
   EXPECT_FALSE(FileLock_HasHolders((folder / "other").c_str(), &error, &messages));
   EXPECT_EQ(error, 0);
   EXPECT_EQ(messages, nullptr);
   // A plain file stands where the lock folder for "file" would be, so listing it fails with
   // ENOTDIR.
   folder.Write("file.lck", "not a folder");
   EXPECT_FALSE(FileLock_HasHolders((folder / "file").c_str(), &error, &messages));
   EXPECT_EQ(error, ENOTDIR);
   ASSERT_NE(messages, nullptr);
   EXPECT_THAT(TakeCString(MsgList_Join(messages)),
               HasSubstr("A file locking error (" + std::to_string(ENOTDIR) + ")"));
   MsgList_Free(messages);

   holder->WriteLine("release");
   EXPECT_EQ(holder->WaitForExit(), 0);
}

TEST(FileLock, SharedHoldersAdmitEachOtherButNotAWriter)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   // Both are started before either is waited for; shared holders do not block each other, so
   // their order does not matter.
   auto first = StartHolder(path, TRUE);
   auto second = StartHolder(path, TRUE);
   ASSERT_EQ(first->NextLine(), "locked");
   ASSERT_EQ(second->NextLine(), "locked");

   int error = 0;
   FileLockHandle *mine = FileLock_Lock(path.c_str(), TRUE, FILELOCK_TRY_ONCE, &error, NULL);
   ASSERT_NE(mine, nullptr);
   // The handle reports the path with links resolved, so it is compared with the canonical form
   // and not with the path passed in.
   EXPECT_EQ(TakeCString(FileLockHandleGetPath(mine)), fs::canonical(path).string());
   EXPECT_TRUE(FileLock_Unlock(mine, &error, NULL));
   // This process has given its own shared lock back, so the refusal comes from the two children.
   EXPECT_EQ(FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL), nullptr);
   EXPECT_EQ(error, EAGAIN);

   first->WriteLine("release");
   second->WriteLine("release");
   EXPECT_EQ(first->WaitForExit(), 0);
   EXPECT_EQ(second->WaitForExit(), 0);
}

TEST(FileLock, AWaiterGetsTheLockOnceTheHolderLeaves)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   auto holder = StartHolder(path, FALSE);
   ASSERT_EQ(holder->NextLine(), "locked");
   // Started only after the holder has reported "locked", so this child is certain to be the one
   // that waits.
   auto waiter = StartHolder(path, TRUE);
   ASSERT_TRUE(waiter);
   /* The waiter's record is there, behind the holder's. */
   ASSERT_TRUE(zv::testing::Eventually([&] { return LockEntries(path).size() == 2; }));
   // An empty result means no line came within 300 milliseconds: the waiter has its record in the
   // folder but not the lock.
   EXPECT_EQ(waiter->NextLine(std::chrono::milliseconds(300)), std::nullopt);

   holder->WriteLine("release");
   EXPECT_EQ(holder->NextLine(), "released");
   EXPECT_EQ(waiter->NextLine(), "locked");
   waiter->WriteLine("release");
   EXPECT_EQ(waiter->WaitForExit(), 0);
   EXPECT_EQ(holder->WaitForExit(), 0);
}

TEST(FileLock, AKilledHoldersRecordIsRemovedByTheNextWaiter)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   auto holder = StartHolder(path, FALSE);
   ASSERT_EQ(holder->NextLine(), "locked");
   auto left = LockEntries(path);
   ASSERT_EQ(left.size(), 1u);
   // SIGKILL cannot be caught, so the holder has no chance to remove its record.
   holder->Signal(SIGKILL);
   // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
   ASSERT_EQ(holder->WaitForExit(), 128 + SIGKILL);
   ASSERT_EQ(LockEntries(path), left);

   auto outcome = RunCheckedInChild([&] {
      int error = 0;
      FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, 5000, &error, NULL);
      EXPECT_NE(lock, nullptr) << error;
      // One entry under a different name means that the dead holder's record was removed and a new
      // one made, not that the old one was taken over.
      std::vector<std::string> entries = LockEntries(path);
      EXPECT_EQ(entries.size(), 1u);
      EXPECT_NE(entries, left);
      if (lock != NULL) {
         FileLock_Unlock(lock, &error, NULL);
      }
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   // The stale record is recognised by its execution id: the process it names no longer runs.
   EXPECT_THAT(outcome.output, HasSubstr("invalid executionID"));
}

TEST(FileLock, TheMemberRecordIsFiveHundredTwelveBytesOfFields)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   auto holder = StartHolder(path, FALSE);
   ASSERT_EQ(holder->NextLine(), "locked");
   auto entries = LockEntries(path);
   ASSERT_EQ(entries.size(), 1u);
   // A member's name is M, five digits and ".lck"; the scan discards names that break this form,
   // as a later test shows.
   EXPECT_THAT(entries[0], MatchesRegex("M[0-9]{5}\\.lck"));

   std::ifstream in(path.string() + ".lck/" + entries[0], std::ios::binary);
   std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   ASSERT_EQ(record.size(), 512u);
   std::string text = record.substr(0, record.find('\0'));
   // After the text the record holds nothing but zero bytes up to its 512, so no other data ends
   // up in a folder that all users can read.
   EXPECT_EQ(record.find_first_not_of('\0', text.size()), std::string::npos);

   uint64_t start = 0;
   // The start time is asked of the system by the child's pid, so the expected record does not
   // rest on what the child wrote.
   ASSERT_TRUE(Hostinfo_GetProcessStartTime(holder->pid(), &start));
   char *checksum = FileLockLocationChecksum((fs::canonical(path).string() + ".lck").c_str());
   // The fields are machine id, pid with start time, number, lock type, start time and folder
   // checksum. For pid 41 started at 900 the middle reads "41-900 1 X 900": number 1 as the first
   // in an empty folder, X for exclusive.
   std::string expected = std::string(FileLockGetMachineID()) + " " +
                          std::to_string(holder->pid()) + "-" + std::to_string(start) + " 1 X " +
                          std::to_string(start) + " lc=" + TakeCString(checksum);
   EXPECT_EQ(text, expected);

   holder->WriteLine("release");
   EXPECT_EQ(holder->WaitForExit(), 0);
}

TEST(FileLock, InvalidNamesAndProblematicRecordsAreRemoved)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   std::string dir = path.string() + ".lck";
   fs::create_directory(dir);
   // Each entry breaks one rule: letters for digits, a wrong ending, one byte too few, and an
   // unknown lock type.
   folder.Write("data.lck/Mabcde.lck", "");
   folder.Write("data.lck/M00001.txt", "");
   folder.Write("data.lck/M00002.lck", std::string(511, 'x'));
   // Nine characters and 503 zeros make the required 512, so this record passes the size check and
   // fails on its content. Counted from 0, the fields are a, b, 7 and Q, hence argv[3] in the
   // output.
   folder.Write("data.lck/M00003.lck", std::string("a b 7 Q 9") + std::string(503, '\0'));

   auto outcome = RunCheckedInChild([&] {
      int error = 0;
      // Even a single try is granted, so clearing away the four bad entries does not use up the
      // attempt.
      FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL);
      ASSERT_NE(lock, nullptr) << error;
      EXPECT_EQ(LockEntries(path).size(), 1u);
      FileLock_Unlock(lock, &error, NULL);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("discarding Mabcde.lck from"));
   EXPECT_THAT(outcome.output, HasSubstr("discarding M00001.txt from"));
   EXPECT_THAT(outcome.output, HasSubstr("size 511, required size 512"));
   EXPECT_THAT(outcome.output, HasSubstr("removing problematic lock file"));
   EXPECT_THAT(outcome.output, HasSubstr("M00003.lck argv[3]: 'Q'"));
   EXPECT_FALSE(fs::exists(dir));
}

/*
 * The lock folder is open to every user, who can plant there what no
 * locker makes. Each case ends in the child's time: a FIFO under a member's
 * name once held the open for ever, a marker folder nobody could remove the
 * scan for ever, and a link was followed to a file the planter cannot read.
 */
TEST(FileLock, WhatAnotherUserPlantsInTheLockFolderNeitherHoldsNorLeaks)
{
   struct Case {
      const char *what;
      std::function<void(TempFolder &)> plant;
      // Passed as the wait of FileLock_Lock; the cases that must fail use a short wait or a single
      // try.
      uint32_t waitMs;
      int error;        /* 0: granted */
      const char *left; /* the planted entry, when it must stay */
   } cases[] = {
      {"a FIFO as a member",
       [](TempFolder &folder) {
          // Opening a FIFO for reading normally blocks until a writer appears, and none does here,
          // so the lock code must not wait in the open.
          ASSERT_EQ(mkfifo((folder / "data.lck/M00001.lck").c_str(), 0666), 0) << errno;
       },
       1000, 0, nullptr},
      {"a link to a record the planter cannot read",
       [](TempFolder &folder) {
          // The padded record has the right size but the unknown type Q. If the link were
          // followed, the complaint about the record could carry its words into the output, which
          // is searched for "secret" below.
          std::string record = "uuid=secret-words 1-1 1 Q 1";
          auto target = folder.Write("private", record + std::string(512 - record.size(), '\0'));
          fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
          fs::create_symlink(target, folder / "data.lck/M00001.lck");
       },
       1000, 0, nullptr},
      {"a marker folder that cannot be removed",
       [](TempFolder &folder) {
          fs::create_directory(folder / "data.lck/D00001.lck");
          // A folder with something in it cannot be removed by rmdir, so the marker outlasts each
          // attempt of the lock code to clear it away.
          folder.Write("data.lck/D00001.lck/kept", "");
       },
       300, EAGAIN, "D00001.lck"},
      {"a marker folder that cannot be removed, trying once",
       [](TempFolder &folder) {
          fs::create_directory(folder / "data.lck/D00001.lck");
          folder.Write("data.lck/D00001.lck/kept", "");
       },
       FILELOCK_TRY_ONCE, EAGAIN, "D00001.lck"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // A new folder for each case, so nothing planted for one is seen by the next.
      TempFolder folder;
      auto path = folder.Write("data", "x");
      fs::create_directory(path.string() + ".lck");
      c.plant(folder);
      // Noted before the lock runs. Only the link case has this file; for the others the later
      // comparison is false with false.
      bool linkTarget = fs::exists(folder / "private");

      auto outcome = RunCheckedInChild([&] {
         // Starts at a value no case expects, so a granted lock has to set the error to 0 itself.
         int error = -1;
         FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, c.waitMs, &error, NULL);
         EXPECT_EQ(error, c.error);
         EXPECT_EQ(lock != nullptr, c.error == 0);
         if (lock != NULL) {
            // The one entry is the lock's own record, so the planted one was gone by the time the
            // lock was granted.
            EXPECT_EQ(LockEntries(path).size(), 1u);
            FileLock_Unlock(lock, &error, NULL);
         }
      });
      EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
      EXPECT_THAT(outcome.output, Not(HasSubstr("secret")));
      if (c.left != nullptr) {
         EXPECT_EQ(LockEntries(path), std::vector<std::string>{c.left});
      } else {
         EXPECT_THAT(outcome.output, HasSubstr("removing problematic lock file"));
         EXPECT_FALSE(fs::exists(path.string() + ".lck"));
      }
      EXPECT_EQ(fs::exists(folder / "private"), linkTarget) << "a link's target is not removed";
   }
}

TEST(FileLock, AnOlderRecordLayoutIsRead)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   fs::create_directory(path.string() + ".lck");
   /* A live local holder in the six-field layout: pid alone, then the start time. */
   std::string record =
      std::string(FileLockGetMachineID()) + " " + std::to_string(getppid()) + " 5 X 0 lc=1";
   // The layout is only accepted at the full 512 bytes, so the text is padded with zeros like a
   // current record.
   folder.Write("data.lck/M00009.lck", record + std::string(512 - record.size(), '\0'));

   int error = 0;
   // The record holds number 5 and type X, so a newcomer stands behind it and even a shared
   // request is refused. The parent process is named as holder because it is alive for as long as
   // this test runs.
   EXPECT_EQ(FileLock_Lock(path.c_str(), TRUE, FILELOCK_TRY_ONCE, &error, NULL), nullptr);
   EXPECT_EQ(error, EAGAIN);
   // A record that could not be read, or whose process seemed gone, would have been removed; that
   // it stays shows the old layout was understood.
   EXPECT_TRUE(fs::exists(path.string() + ".lck/M00009.lck"));
}

/* An older-form machine id (Base64 of the host-name hash and hardware id) of another host. */
std::string
OtherHostOldID()
{
   uint32_t hostHash;
   uint64_t hardwareId;
   Hostinfo_MachineID(&hostHash, &hardwareId);
   // Inverting all bits gives a hardware id that is certain to differ from this host's, while the
   // host-name hash stays the same.
   hardwareId = ~hardwareId;
   uint8_t bytes[12];
   // The lowest byte goes first, by shifts, so the result does not depend on the machine's byte
   // order: 0x11223344 becomes 44 33 22 11.
   for (int i = 0; i < 4; i++) {
      bytes[i] = (uint8_t)(hostHash >> (8 * i));
   }
   for (int i = 0; i < 8; i++) {
      bytes[4 + i] = (uint8_t)(hardwareId >> (8 * i));
   }
   char *encoded = NULL;
   EXPECT_TRUE(Base64_EasyEncode(bytes, sizeof bytes, &encoded));
   std::string id = TakeCString(encoded);
   // Base64 can produce '/', which is turned into '-'. The resulting id goes into both the record
   // and the expected output.
   std::replace(id.begin(), id.end(), '/', '-');
   return id;
}

TEST(FileLock, ARemoteHolderIsWaitedForAndNamedAtTheTimeOut)
{
   // Runs once with an id in the uuid form and once in the older form, since both must be
   // recognised as another host.
   for (const std::string &remote : {std::string("uuid=R-00-elsewhere"), OtherHostOldID()}) {
      TempFolder folder;
      auto path = folder.Write("data", "x");
      fs::create_directory(path.string() + ".lck");
      std::string record = remote + " 1-1 1 X 1 lc=1";
      folder.Write("data.lck/M00001.lck", record + std::string(512 - record.size(), '\0'));

      auto outcome = RunCheckedInChild([&] {
         int error = 0;
         // Whether a process of another host still runs cannot be checked from here, so its record
         // is respected until the wait ends.
         EXPECT_EQ(FileLock_Lock(path.c_str(), FALSE, 300, &error, NULL), nullptr);
         EXPECT_EQ(error, EAGAIN);
      });
      EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
      EXPECT_THAT(outcome.output, HasSubstr("due to another machine '" + remote + "'"));
      // Only the remote record is left: the request that timed out has withdrawn its own and must
      // not remove the other.
      EXPECT_EQ(LockEntries(path).size(), 1u);
   }
}

TEST(FileLock, TheHighestNumberIsNeverPassedByWrappingToZero)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   fs::create_directory(path.string() + ".lck");
   /* A holder of another host with the highest number: one more would be 0, ahead of it. */
   std::string record = "uuid=R-00-elsewhere 1-1 4294967295 X 1 lc=1";
   folder.Write("data.lck/M00001.lck", record + std::string(512 - record.size(), '\0'));

   // The number has 32 bits, and 4294967295 is the largest. Both kinds of request are tried, since
   // a shared one that wrapped to 0 would also pass ahead of the exclusive holder.
   for (Bool shared : {FALSE, TRUE}) {
      int error = 0;
      MsgList *messages = NULL;
      EXPECT_EQ(FileLock_Lock(path.c_str(), shared, 1000, &error, &messages), nullptr);
      // EBUSY tells this apart from EAGAIN, the result when a holder outlasts the wait.
      EXPECT_EQ(error, EBUSY);
      EXPECT_THAT(TakeCString(MsgList_Join(messages)), HasSubstr("A file locking error (16)"));
      MsgList_Free(messages);
      EXPECT_EQ(LockEntries(path), std::vector<std::string>{"M00001.lck"});
   }
}

TEST(FileLock, AReadOnlyFolderGrantsSharedLocksOnly)
{
   TempFolder folder;
   fs::create_directory(folder / "ro");
   folder.Write("ro/data", "x");
   // The mount lays an empty read-only file system over the folder, so the data file just written
   // is hidden until umount, and the lock calls work on a name with no file behind it. Mounting
   // needs root.
   ASSERT_EQ(mount("none", (folder / "ro").c_str(), "tmpfs", MS_RDONLY, NULL), 0) << errno;
   auto path = folder / "ro/data";

   auto outcome = RunCheckedInChild([&] {
      int error = 0;
      // No record can be written here, so the shared lock is granted without one. It still gives a
      // handle that has to be unlocked.
      FileLockHandle *lock = FileLock_Lock(path.c_str(), TRUE, FILELOCK_TRY_ONCE, &error, NULL);
      EXPECT_NE(lock, nullptr);
      if (lock != NULL) {
         EXPECT_TRUE(FileLock_Unlock(lock, &error, NULL));
      }
      EXPECT_EQ(FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL), nullptr);
      // An exclusive lock would need a record that others can see, so the read-only error is
      // passed on to the caller.
      EXPECT_EQ(error, EROFS);
   });
   // Taken off before the checks, so the temporary folder can be removed whether they pass or not.
   umount((folder / "ro").c_str());
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("implicit S lock succeeded on"));
}

TEST(FileLock, TheLockFolderIsOpenToAllWithoutTouchingTheUmask)
{
   TempFolder folder;
   auto path = folder.Write("data", "x");
   // The raw call sets the mask without being counted. With 027 in force a plain mkdir of 0777
   // would give 0750, so the mode checked below cannot come from mkdir alone.
   mode_t previous = (mode_t)syscall(SYS_umask, 027);
   // The counter covers the whole process, so it is reset just before the lock.
   umaskCalls = 0;

   int error = 0;
   FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL);
   ASSERT_NE(lock, nullptr);
   struct stat info;
   ASSERT_EQ(stat((path.string() + ".lck").c_str(), &info), 0);
   EXPECT_EQ(info.st_mode & 07777, 0777u);
   EXPECT_EQ(umaskCalls.load(), 0);
   // Setting the mask back returns the one in force until now; 027 shows that it was not changed
   // by the raw call either.
   EXPECT_EQ((mode_t)syscall(SYS_umask, previous), 027u);
   FileLock_Unlock(lock, &error, NULL);
}

const uid_t kNobody = 65534;

/* A folder every user may write in (not sticky), with the locker's private folder beside it. */
struct SharedPlace {
   // Must stay ahead of the two paths: members are initialised in the order of declaration, and
   // both are built from root.
   TempFolder root{"/var/tmp"};
   fs::path shared = root / "shared";
   fs::path mine = root / "mine";

   SharedPlace()
   {
      // Mode 0755: the other user can pass through to the shared folder but cannot add or rename
      // anything at this level.
      fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
      fs::create_directory(shared);
      // Set in a separate step, because the umask reduces the mode of a folder as it is created.
      // Without the sticky bit any user may rename or remove entries that belong to others, which
      // these tests rely on.
      fs::permissions(shared, fs::perms::all);
      fs::create_directory(mine);
      fs::permissions(mine, fs::perms::owner_all);
   }
};

std::unique_ptr<ChildProcess>
AsNobody(std::vector<std::string> command)
{
   const std::string id = std::to_string(kNobody);
   // The first element is the program's own name, as argv expects. The supplementary groups are
   // cleared because a change of uid and gid alone would keep those of the caller. Changing
   // identity needs root.
   std::vector<std::string> argv = {"setpriv", "--reuid", id, "--regid", id, "--clear-groups"};
   argv.insert(argv.end(), command.begin(), command.end());
   return ChildProcess::Start("/usr/bin/setpriv", argv);
}

// The lock folder was looked at through a link, and the scanner unlinked by path every name in
// it that is not a lock name: another user who made "shared/doc.lck" a link to the locker's
// folder had all its files deleted, with the lock granted. The link is now "not a directory".
TEST(FileLock, ALockFolderThatIsALinkIsReplacedWithNothingBehindItDeleted)
{
   SharedPlace place;
   // None of these is a valid lock name, so a scan that went through the link would discard them
   // one by one.
   for (int i = 0; i < 20; i++) {
      std::ofstream(place.mine / ("file" + std::to_string(i))) << "kept";
   }
   const fs::path path = place.shared / "doc";
   std::ofstream(path) << "x";
   // The link is made by the other user, so it is theirs and not the locker's, as it would be in a
   // shared folder.
   auto link = AsNobody({"ln", "-s", place.mine.string(), path.string() + ".lck"});
   ASSERT_TRUE(link);
   ASSERT_EQ(link->WaitForExit(), 0);
   ASSERT_TRUE(fs::is_symlink(path.string() + ".lck"));

   auto outcome = RunCheckedInChild([&] {
      int error = -1;
      FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, 1000, &error, NULL);
      EXPECT_EQ(error, 0);
      ASSERT_NE(lock, nullptr);
      // While the lock is held, the name must be a real folder with the locker's single record in
      // it.
      EXPECT_FALSE(fs::is_symlink(path.string() + ".lck"));
      EXPECT_EQ(LockEntries(path).size(), 1u);
      FileLock_Unlock(lock, &error, NULL);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("' is not a directory. Removed.\n"));
   size_t left = 0;
   for (const auto &entry : fs::directory_iterator(place.mine)) {
      // A match at position 0 means the name begins with "file"; each such name adds 1 to the
      // count.
      left += entry.path().filename().string().rfind("file", 0) == 0;
   }
   EXPECT_EQ(left, 20u) << "nothing behind the link is touched";
   EXPECT_FALSE(fs::exists(path.string() + ".lck")) << "the last one out removes the folder";
}

// The lock folder's mode was set by name after the mkdir: another user who can write beside it
// swapped the new folder for a link in between, and the locker set 0777 on its own private file.
// The mode is set on the descriptor of what was made.
TEST(FileLock, ALinkSwappedInForANewLockFolderIsNeverChanged)
{
   SharedPlace place;
   const fs::path secret = place.mine / "secret";
   std::ofstream(secret) << "private";
   fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
   const fs::path path = place.shared / "doc";
   std::ofstream(path) << "x";
   auto swapper =
      AsNobody({CS_FILE_LOCK_SWAPPER_PATH, place.shared.string(), "doc.lck", secret.string()});
   ASSERT_TRUE(swapper);
   // Waits until the loop is about to run, so that the locks below really compete with it.
   ASSERT_EQ(swapper->NextLine(), "swapping");

   auto outcome = RunCheckedInChild([&] {
      // The swap has to fall between two steps of the lock code, which is a matter of timing, so
      // many attempts are made for a fixed time.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      struct stat info;
      int rounds = 0;
      while (std::chrono::steady_clock::now() < end) {
         int error = 0;
         // With the folder's entry changing underneath, the lock may be granted or refused and
         // either is accepted. Only the mode of the private file is judged.
         FileLockHandle *lock = FileLock_Lock(path.c_str(), FALSE, FILELOCK_TRY_ONCE, &error, NULL);
         if (lock != NULL) {
            FileLock_Unlock(lock, &error, NULL);
         }
         ASSERT_EQ(stat(secret.c_str(), &info), 0);
         // Checked after each attempt, so a failure names the round in which the mode changed.
         ASSERT_EQ(info.st_mode & 07777, 0600u) << "after " << rounds << " locks";
         rounds++;
      }
      printf("rounds %d\n", rounds);
   });
   // The swapper's loop has no end of its own, so the child is given up here, before the last look
   // at the file.
   swapper.reset();
   // Each round may print several lines, so only the first 4000 characters are shown.
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output.substr(0, 4000);
   struct stat info;
   ASSERT_EQ(stat(secret.c_str(), &info), 0);
   EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(FileLockMachineID, IsTheHostUuidWithoutBlanks)
{
   std::string host = TakeCString(UUID_GetHostUUID());
   std::replace(host.begin(), host.end(), ' ', '-');
   EXPECT_EQ(std::string(FileLockGetMachineID()), "uuid=" + host);
   // On char pointers this compares addresses: both calls return the same string, which the caller
   // must not free.
   EXPECT_EQ(FileLockGetMachineID(), FileLockGetMachineID());
   EXPECT_TRUE(FileLockMachineIDMatch(FileLockGetMachineID(), FileLockGetOldMachineID()));
}

TEST(FileLockMachineID, FormsMatchAsTheRecordsAllow)
{
   const char *old = FileLockGetOldMachineID();
   // The copy gets another first character, which changes the host-name hash and leaves the
   // hardware id as it is.
   std::string sameHardware = old;
   /* The host-name hash is the first 4 bytes (the first 5 or 6 Base64 characters). */
   sameHardware[0] = sameHardware[0] == 'A' ? 'B' : 'A';

   EXPECT_TRUE(FileLockMachineIDMatch("uuid=r 1 2", "uuid=r 1 2"));
   // Two ids in the uuid form must agree over their whole length, blanks and what follows them
   // included.
   EXPECT_FALSE(FileLockMachineIDMatch("uuid=r 1 2", "uuid=r 1 3"));
   EXPECT_TRUE(FileLockMachineIDMatch("uuid=x", old));
   // Between a uuid id and an older one only the hardware id counts, so the changed host-name hash
   // does no harm.
   EXPECT_TRUE(FileLockMachineIDMatch("uuid=x", sameHardware.c_str()));
   // The order of the arguments matters: an older id in first place does not match a uuid one in
   // second place, though the reverse does.
   EXPECT_FALSE(FileLockMachineIDMatch(old, "uuid=x"));
   EXPECT_TRUE(FileLockMachineIDMatch(old, old));
   // Two older ids are compared as a whole, so here the changed hash is enough to make them
   // differ.
   EXPECT_FALSE(FileLockMachineIDMatch(old, sameHardware.c_str()));

   // Five characters cannot hold the 12 bytes of an older id, which take 16 in Base64. The result
   // is no match and a line of output, not a failure of the process.
   auto outcome =
      RunCheckedInChild([] { EXPECT_FALSE(FileLockMachineIDMatch("uuid=x", "short")); });
   EXPECT_THAT(outcome.output, HasSubstr("unexpected decode problem #2 (short)"));
}

TEST(FileLockExecutionID, LiveGoneAndReusedProcesses)
{
   char *mine = FileLockGetExecutionID();
   EXPECT_TRUE(FileLockValidExecutionID(mine));
   free(mine);
   // The pid is alive but the start time is one off, as for a pid the system has given to a new
   // process. The id must count as gone.
   std::string later =
      std::to_string(getpid()) + "-" + std::to_string(FileLockProcessStartTime() + 1);
   EXPECT_FALSE(FileLockValidExecutionID(later.c_str()));
   // With a start time of 0, or with none as in the next check, a live pid is enough.
   EXPECT_TRUE(FileLockValidExecutionID((std::to_string(getpid()) + "-0").c_str()));
   EXPECT_TRUE(FileLockValidExecutionID(std::to_string(getpid()).c_str()));

   auto gone = ChildProcess::Fork([] {});
   pid_t pid = gone->pid();
   // Waiting for the child also reaps it; until then its pid would still exist as a zombie.
   ASSERT_EQ(gone->WaitForExit(), 0);
   EXPECT_FALSE(FileLockValidExecutionID((std::to_string(pid) + "-5").c_str()));

   // An id that cannot be parsed counts as valid, so in doubt a holder is waited for and its
   // record is not removed.
   auto outcome = RunCheckedInChild([] { EXPECT_TRUE(FileLockValidExecutionID("junk")); });
   EXPECT_THAT(outcome.output, HasSubstr("parse error on 'junk'. Assuming valid."));
}

} // namespace
