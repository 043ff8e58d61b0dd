/*
 * The log lines and the fatal checks, each in a child process so the test
 * process keeps its own log descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "testing/Files.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

using zv::testing::ChildOutcome;
using zv::testing::ReadFile;
using zv::testing::RunInChild;

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The dot and the bar are escaped because a bare bar would mean "or" in the pattern. MatchesRegex
// has to match the whole output, so this prefix is repeated for each expected line.
const char kStamp[] = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\| ";

class TempDir : public ::testing::Test {
 protected:
   // Declared before dir_, because members are initialised in declaration order and dir_ is read
   // from folder_.
   zv::testing::TempFolder folder_;
   const std::string dir_ = folder_.path().string();
};

TEST(Log, LinesGoToStandardOutputUntilAFileIsOpened)
{
   ChildOutcome outcome = RunInChild([] {
      Log("%s: PID %u\n", "ServiceImpl_Daemon", 42u);
      Warning("%s: close %d errno %d.\n", "ServiceImplClose", 3, 9);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   // As the pattern covers the whole output, an extra line would fail the test. Warning puts its
   // own prefix between the stamp and the text.
   EXPECT_THAT(outcome.output,
               MatchesRegex(std::string(kStamp) + "ServiceImpl_Daemon: PID 42\n" + kStamp +
                            "Warning: ServiceImplClose: close 3 errno 9.\n"));
}

TEST(Log, PanicWritesItsLineAndExitsWithOne)
{
   ChildOutcome outcome = RunInChild([] { Panic("%s: fatal %d\n", "Tag", 7); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, MatchesRegex(std::string(kStamp) + "Panic: Tag: fatal 7\n"));
}

TEST(Log, LongTextIsCutAtACharacterBoundary)
{
   ChildOutcome outcome = RunInChild([] {
      // The 1021 letters and the three bytes of the euro sign make 1024 bytes. No part of the sign
      // may be left behind, so just the letters remain, and the tail goes together with its
      // newline.
      std::string text(1021, 'a');
      text += "\xE2\x82\xAC tail\n"; /* the euro sign straddles byte 1023 */
      Log("%s", text.c_str());
   });
   EXPECT_EQ(outcome.exitCode, 0);
   // The first bar and space end the time stamp, so the text under test starts two bytes further
   // on.
   size_t bar = outcome.output.find("| ");
   ASSERT_NE(bar, std::string::npos);
   EXPECT_EQ(outcome.output.substr(bar + 2), std::string(1021, 'a'));
}

TEST_F(TempDir, OpenedLogFileReceivesTheLines)
{
   std::string path = dir_ + "/daemon.log";
   {
      // The inner block closes the stream, so the old contents are on disk before the child opens
      // the file.
      std::ofstream old(path);
      old << "old contents that must go\n";
   }
   ChildOutcome outcome = RunInChild([path] {
      ServiceImplOpenLog(path.c_str());
      Log("first %d\n", 1);
      Warning("second\n");
   });
   EXPECT_EQ(outcome.exitCode, 0);
   // Once the file is open, nothing goes to standard output any more.
   EXPECT_EQ(outcome.output, "");
   // A match of the whole file shows that the old contents were removed and not appended to.
   EXPECT_THAT(ReadFile(path),
               MatchesRegex(std::string(kStamp) + "first 1\n" + kStamp + "Warning: second\n"));
   struct stat info;
   ASSERT_EQ(stat(path.c_str(), &info), 0);
   EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(TempDir, FailedOpenSilencesTheLogButPanicStillExits)
{
   // The folder "missing" is never created, so the open fails. The lines are then dropped and do
   // not fall back to standard output.
   std::string path = dir_ + "/missing/daemon.log";
   ChildOutcome warned = RunInChild([path] {
      ServiceImplOpenLog(path.c_str());
      Warning("nobody sees this\n");
   });
   EXPECT_EQ(warned.exitCode, 0);
   EXPECT_EQ(warned.output, "");

   ChildOutcome panicked = RunInChild([path] {
      ServiceImplOpenLog(path.c_str());
      Panic("nor this\n");
   });
   // The exit code must not depend on whether the line could be written.
   EXPECT_EQ(panicked.exitCode, 1);
   EXPECT_EQ(panicked.output, "");
}

TEST_F(TempDir, AFifoAtTheLogPathIsRefusedWithoutWaiting)
{
   std::string path = dir_ + "/daemon.log";
   ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
   /* Without a reader an open for writing would wait for ever; the child's patience ends it. */
   ChildOutcome outcome = RunInChild([path] {
      ServiceImplOpenLog(path.c_str());
      Warning("nobody sees this\n");
   });
   // Exit code 0 shows that the child came back from the open by itself and was not ended for
   // waiting too long.
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_EQ(outcome.output, "");
}

TEST_F(TempDir, ALogFileOfAnotherOwnerIsNeitherUsedNorEmptied)
{
   // Changing a file's owner to another user needs root, so the test is skipped for ordinary
   // users.
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to give the file away";
   }
   std::string path = dir_ + "/daemon.log";
   {
      std::ofstream old(path);
      old << "someone else's\n";
   }
   // The owner changes only after the contents are written and closed. The child runs as root, so
   // file permissions alone would not keep it from writing here.
   ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
   ChildOutcome outcome = RunInChild([path] {
      ServiceImplOpenLog(path.c_str());
      Warning("nobody sees this\n");
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_EQ(outcome.output, "");
   // Unchanged contents show that the file was not emptied before its owner was checked.
   EXPECT_EQ(ReadFile(path), "someone else's\n");
}

TEST_F(TempDir, TheOpenedLogBlocksAgainForItsWrites)
{
   std::string path = dir_ + "/daemon.log";
   ChildOutcome outcome = RunInChild([path] {
      ServiceImplOpenLog(path.c_str());
      // The log's descriptor is not known here, so those above the three standard ones are
      // searched. F_GETFL gives -1 for a closed number, which is passed over. A write-only
      // descriptor that still has O_NONBLOCK ends the child with 4, a code distinct from 0 for
      // success and 1 for a panic.
      for (int fd = 3; fd < 64; fd++) {
         int flags = fcntl(fd, F_GETFL);
         if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY && (flags & O_NONBLOCK) != 0) {
            _exit(4);
         }
      }
      Log("written\n");
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(ReadFile(path), HasSubstr("written\n"));
}

TEST(FatalChecks, NameTheModuleAndLine)
{
   int line = 0;
   ChildOutcome verify = RunInChild([&line] {
      line = __LINE__ + 1;
      // The condition is false, so the child ends inside VERIFY with the exit code of Panic.
      VERIFY(1 + 1 == 3);
   });
   EXPECT_EQ(verify.exitCode, 1);
   EXPECT_THAT(verify.output, MatchesRegex(std::string(kStamp) +
                                           "Panic: VERIFY lib/misc/tests/log_test:[0-9]+\n"));

   ChildOutcome bug = RunInChild([] { VERIFY_BUG(29009, false); });
   EXPECT_THAT(bug.output, HasSubstr("Panic: VERIFY lib/misc/tests/log_test:"));
   // The bug number comes after the line number, at the very end of the output.
   EXPECT_THAT(bug.output, MatchesRegex(".*:[0-9]+ bugNr=29009\n"));

   ChildOutcome notImplemented = RunInChild([] { NOT_IMPLEMENTED(); });
   EXPECT_EQ(notImplemented.exitCode, 1);
   EXPECT_THAT(notImplemented.output,
               MatchesRegex(".*Panic: NOT_IMPLEMENTED lib/misc/tests/log_test:[0-9]+\n"));

   ChildOutcome notReached = RunInChild([] { NOT_REACHED(); });
   EXPECT_EQ(notReached.exitCode, 1);
   EXPECT_THAT(notReached.output,
               MatchesRegex(".*Panic: NOT_REACHED lib/misc/tests/log_test:[0-9]+\n"));

   // A condition that holds writes nothing and lets the child run to its end.
   ChildOutcome holds = RunInChild([] { VERIFY(2 + 2 == 4); });
   EXPECT_EQ(holds.exitCode, 0);
   EXPECT_EQ(holds.output, "");
}

TEST(FatalChecks, ModuleTagIsThePathBelowTheLibraryRoot)
{
   // The tag starts at the last "lib/" folder in the path and loses the file extension. In the
   // third case, with two such folders, "/src/lib/a/lib/b.cpp" therefore gives "lib/b". A path
   // without that folder only loses its extension.
   EXPECT_STREQ(Fatal_ModuleTag("/work/x/cslib/lib/misc/codeset.cpp"), "lib/misc/codeset");
   EXPECT_STREQ(Fatal_ModuleTag("lib/string/bsd_vsnprintf.cpp"), "lib/string/bsd_vsnprintf");
   EXPECT_STREQ(Fatal_ModuleTag("/src/lib/a/lib/b.cpp"), "lib/b");
   EXPECT_STREQ(Fatal_ModuleTag("other.cpp"), "other");
}

} // namespace
