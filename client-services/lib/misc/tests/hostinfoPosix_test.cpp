/*
 * Child processes of the host-information module: run and wait, the reset
 * child state, detached daemons and their PID files, and process facts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/public/hostinfoSystem.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

using ::testing::HasSubstr;

namespace {

// The result is a raw wait status, which holds the exit code in its second byte: 127 * 256 = 32512
// for a program that cannot be run, and 3 * 256 = 768 for "exit 3". A NULL path gives 1.
TEST(HostinfoExecuteWait, StatusesOfTheChild)
{
   char *const missing[] = {(char *)"/no/such/program", NULL};
   EXPECT_EQ(Hostinfo_ExecuteWait("/no/such/program", missing, TRUE, NULL, 0), 32512);

   char *const failing[] = {(char *)"/bin/sh", (char *)"-c", (char *)"exit 3", NULL};
   EXPECT_EQ(Hostinfo_ExecuteWait("/bin/sh", failing, TRUE, NULL, 0), 768);
   EXPECT_EQ(Hostinfo_ExecuteWait(NULL, failing, TRUE, NULL, 0), 1);

   char *const quick[] = {(char *)"/bin/true", NULL};
   // With FALSE the call returns 0 without waiting for the child to end.
   EXPECT_EQ(Hostinfo_ExecuteWait("/bin/true", quick, FALSE, NULL, 0), 0);
   // The child was not waited for; reap it so it does not linger.
   while (waitpid(-1, NULL, 0) > 0) {
   }
}

// A child whose exec fails must leave without the parent's atexit work and stdio buffers.
TEST(HostinfoExecuteWait, AFailedExecEndsTheChildWithoutTheParentsExitWork)
{
#if defined(__SANITIZE_THREAD__)
   GTEST_SKIP() << "ThreadSanitizer's own _exit flushes stdio streams";
#endif
   ChildOutcome outcome = RunInChild([] {
      // Full buffering keeps the text in memory, so a forked copy of this process holds it too and
      // would print it if it flushed on exit. The buffer is static because stdout goes on using
      // it.
      static char buffer[4096];
      setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      fputs("buffered-in-parent\n", stdout);
      // Writes straight to the descriptor, so the handler would show up even if stdio were never
      // flushed.
      atexit([] { (void)!write(1, "atexit-ran\n", 11); });
      char *const argv[] = {(char *)"/no/such/program", NULL};
      int status = Hostinfo_ExecuteWait("/no/such/program", argv, TRUE, NULL, 0);
      // _exit keeps this process from flushing or running the handler itself, so anything in the
      // output must come from the child whose exec failed. Code 9 reports an unexpected status.
      _exit(status == 32512 ? 0 : 9);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_EQ(outcome.output, "") << "the failed child flushed or ran exit handlers";
}

TEST(HostinfoExecuteWait, TheChildKeepsOnlyTheListedDescriptors)
{
   // Both are opened without O_CLOEXEC and would survive an exec, so if the second is gone in the
   // child, the call closed it.
   int kept = open("/dev/null", O_RDONLY);
   int dropped = open("/dev/null", O_RDONLY);
   // The shell looks itself up in /proc and exits with 0 only if the first descriptor is open and
   // the second is not.
   std::string script = "[ -e /proc/self/fd/" + std::to_string(kept) +
                        " ] && [ ! -e /proc/self/fd/" + std::to_string(dropped) + " ]";
   char *const argv[] = {(char *)"/bin/sh", (char *)"-c", script.data(), NULL};
   EXPECT_EQ(Hostinfo_ExecuteWait("/bin/sh", argv, TRUE, &kept, 1), 0);
   close(kept);
   close(dropped);
}

TEST(HostinfoProcess, FactsOfThisProcess)
{
   char *self = Hostinfo_GetModulePath(1);
   ASSERT_NE(self, nullptr);
   // The name of the test program is fixed here, so renaming the binary breaks this check.
   EXPECT_EQ(std::filesystem::path(self).filename(), "cs_misc_tests");
   free(self);

   ChildOutcome invalid = RunInChild([] { EXPECT_EQ(Hostinfo_GetModulePath(2), nullptr); });
   EXPECT_THAT(invalid.output, HasSubstr("Hostinfo_GetModulePath: invalid privilege parameter"));

   EXPECT_EQ(Hostinfo_IsRosetta(), 0);
   // A child that has ended supplies a pid that no longer belongs to a process.
   pid_t child = fork();
   if (child == 0) {
      _exit(0);
   }
   // The child must be reaped first, because a zombie still counts as an existing process.
   waitpid(child, NULL, 0);
   int ignored;
   // Pid 1 normally belongs to root, so it also covers a process the caller may not be allowed to
   // signal.
   for (pid_t pid : {getpid(), (pid_t)1}) {
      EXPECT_EQ(Hostinfo_QueryProcessExistence(pid), 1) << pid;
      EXPECT_EQ(Hostinfo_QueryProcessExistenceAlias1(pid), 1) << pid;
      // The first argument has no influence: a valid pointer is passed here and NULL below, with
      // the same kind of answer.
      EXPECT_EQ(Hostinfo_QueryProcessExistenceAlias2(&ignored, pid), 1) << pid;
   }
   EXPECT_EQ(Hostinfo_QueryProcessExistence(child), 0);
   EXPECT_EQ(Hostinfo_QueryProcessExistenceAlias1(child), 0);
   EXPECT_EQ(Hostinfo_QueryProcessExistenceAlias2(NULL, child), 0);

   EXPECT_EQ(Hostinfo_GetProcessHandle(), nullptr);
   EXPECT_TRUE(Hostinfo_CheckProcessHandle(NULL));
   int other;
   // Only the NULL handle is accepted. Any other fails a VERIFY, which ends the process with 1,
   // hence the child.
   ChildOutcome verify = RunInChild([&other] { Hostinfo_CheckProcessHandle(&other); });
   EXPECT_EQ(verify.exitCode, 1);
   EXPECT_THAT(verify.output, HasSubstr("VERIFY lib/misc/hostinfoPosix:"));
}

} // namespace

namespace {

class Daemonize : public ::testing::Test {
 protected:
   /* Waits up to five seconds for path to hold a whole line. */
   static std::string
   AwaitLine(const std::string &path)
   {
      std::string text;
      const bool whole = zv::testing::Eventually(
         [&] {
            text = zv::testing::ReadFile(path);
            // The file may be seen before it is completely written; the final newline marks a
            // whole line.
            return !text.empty() && text.back() == '\n';
         },
         std::chrono::seconds(5));
      // A timeout gives an empty string, so the caller's comparison fails and no half-read text is
      // used.
      return whole ? text : "";
   }

   zv::testing::TempFolder tempFolder;
   // Must stay below tempFolder, because members are initialised in order of declaration.
   const std::string dir = tempFolder.path().string();
};

TEST_F(Daemonize, StartsADetachedDaemonAndWritesItsPid)
{
   // The script writes to a temporary name and renames it, so the file appears under this name
   // only when complete.
   const std::string out = dir + "/out";
   const std::string pidFile = dir + "/daemon.pid";
   // The daemon reports its folder, its pid, its session and its standard input.
   std::string script = "echo \"$(pwd) $$ $(ps -o sid= -p $$ | tr -d ' ') "
                        "$(readlink /proc/self/fd/0)\" > " +
                        out + ".tmp && mv " + out + ".tmp " + out;
   char *const argv[] = {(char *)"/bin/sh", (char *)"-c", script.data(), NULL};
   ASSERT_TRUE(Hostinfo_Daemonize("/bin/sh", argv, 0, pidFile.c_str(), NULL, 0));

   const std::string line = AwaitLine(out);
   std::string folder, pid, session, input;
   // Splits the line into the four facts the script printed. After a timeout they are all empty
   // and the checks below fail.
   std::istringstream(line) >> folder >> pid >> session >> input;
   EXPECT_EQ(folder, "/");
   EXPECT_NE(session, std::to_string(getsid(0))) << "runs in a session of its own";
   EXPECT_NE(pid, session) << "without leading it, so it can never take a terminal";
   EXPECT_EQ(input, "/dev/null");
   // The shell prints its own pid as $$, so the PID file must name the daemon itself and not a
   // process that was forked on the way to it.
   EXPECT_EQ(AwaitLine(pidFile), pid + "\n");
}

TEST_F(Daemonize, AFailedExecIsReportedAndThePidFileRemoved)
{
   const std::string pidFile = dir + "/daemon.pid";
   char *const argv[] = {(char *)"/no/such/program", NULL};
   // Runs in a child so that the log text and the printed result arrive in the same output. Error
   // 2 is ENOENT, and it must reach the caller through errno.
   ChildOutcome outcome = RunInChild([&] {
      Bool started = Hostinfo_Daemonize("/no/such/program", argv, 0, pidFile.c_str(), NULL, 0);
      printf("started=%d errno=%d\n", started, errno);
   });
   EXPECT_THAT(outcome.output, HasSubstr("started=0 errno=2\n"));
   EXPECT_THAT(outcome.output, HasSubstr("Hostinfo_Daemonize: Child could not exec "
                                         "/no/such/program, read 4, error 2."));
   EXPECT_FALSE(std::filesystem::exists(pidFile));
}

// The lock must outlive the caller's copy of the PID file: the daemon holds it while it runs.
TEST_F(Daemonize, TheDaemonHoldsTheLockOfItsPidFile)
{
   const std::string pidFile = dir + "/daemon.pid";
   const std::string release = dir + "/release";
   // Opening a FIFO for reading blocks until a writer appears, so the daemon stays alive, holding
   // its lock, for as long as the test needs.
   ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
   std::string script = "read line < " + release;
   char *const argv[] = {(char *)"/bin/sh", (char *)"-c", script.data(), NULL};
   ASSERT_TRUE(
      Hostinfo_Daemonize("/bin/sh", argv, HOSTINFO_DAEMONIZE_LOCKPID, pidFile.c_str(), NULL, 0));

   // flock locks belong to the open file description, so a separate open conflicts with the
   // daemon's lock. LOCK_NB makes the attempt return at once where it would otherwise block.
   int other = open(pidFile.c_str(), O_RDONLY);
   const int locked = flock(other, LOCK_EX | LOCK_NB);
   // Saved now because the calls below may overwrite errno.
   const int lockError = errno;
   // Let the daemon end before any check can stop the test.
   int writer = open(release.c_str(), O_WRONLY);
   // The newline completes the script's read, and the daemon ends.
   EXPECT_EQ(write(writer, "\n", 1), 1);
   close(writer);
   close(other);
   EXPECT_NE(locked, 0) << "nobody holds the lock any more";
   EXPECT_EQ(lockError, EWOULDBLOCK);
}

TEST_F(Daemonize, ALockedPidFileRefusesToStart)
{
   const std::string pidFile = dir + "/daemon.pid";
   // The child inherits this descriptor, but the lock still conflicts with a separate open of the
   // file made there.
   int holder = open(pidFile.c_str(), O_WRONLY | O_CREAT, 0644);
   ASSERT_EQ(flock(holder, LOCK_EX), 0);
   char *const argv[] = {(char *)"/bin/true", NULL};
   ChildOutcome outcome = RunInChild([&] {
      Bool started = Hostinfo_Daemonize("/bin/true", argv, HOSTINFO_DAEMONIZE_LOCKPID,
                                        pidFile.c_str(), NULL, 0);
      printf("started=%d\n", started);
   });
   EXPECT_THAT(outcome.output, HasSubstr("Lock held on PID path"));
   EXPECT_THAT(outcome.output, HasSubstr("started=0\n"));
   // Closing the last descriptor of this open file also drops the lock.
   close(holder);
}

} // namespace
