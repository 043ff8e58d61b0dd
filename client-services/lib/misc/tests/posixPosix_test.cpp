/*
 * The POSIX wrappers: conversions refused with ERANGE, results and errno
 * kept, link reading, the environment cache and the password records.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>

#include "lib/public/posix.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, so names such as "made" or "link" cannot meet those of
// another test.
class PosixTest : public ::testing::Test {
 protected:
   std::string
   At(const std::string &name) const
   {
      return (dir / name).string();
   }
   zv::testing::TempFolder dir;
};

TEST_F(PosixTest, TextThatIsNotUtf8FailsWithErangeWithoutACall)
{
   struct stat info;
   errno = 0;
   // The byte FF occurs nowhere in UTF-8. In the next path C3 opens a two-byte sequence, but 28 is
   // no continuation byte, so that is refused as well.
   EXPECT_EQ(Posix_Stat("/tmp/\xFF\xFE", &info), -1);
   EXPECT_EQ(errno, ERANGE);
   EXPECT_EQ(Posix_Open("/tmp/\xC3\x28", O_RDONLY), -1);
   EXPECT_EQ(errno, ERANGE);
   // The first name is good and the second is not, so both have to be converted before the call.
   // The source does not exist, and a rename that was really tried would give ENOENT.
   EXPECT_EQ(Posix_Rename(At("a").c_str(), "/tmp/\xFF"), -1);
   EXPECT_EQ(errno, ERANGE);
   EXPECT_EQ(Posix_Unsupported("x"), -1);
   EXPECT_EQ(errno, ENOSYS);
}

TEST_F(PosixTest, CallsKeepTheirOwnResultsAndErrno)
{
   struct stat info;
   errno = 0;
   // A name that converts well reaches the system, whose own ENOENT must come through unchanged.
   EXPECT_EQ(Posix_Stat(At("missing").c_str(), &info), -1);
   EXPECT_EQ(errno, ENOENT);

   int fd = Posix_Creat(At("made").c_str(), 0600);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(write(fd, "abc", 3), 3);
   close(fd);
   // The second creation finds a file of 3 bytes and has to empty it, which the size of 0 below
   // shows.
   fd = Posix_Creat(At("made").c_str(), 0600);
   close(fd);
   ASSERT_EQ(Posix_Stat(At("made").c_str(), &info), 0);
   EXPECT_EQ(info.st_size, 0) << "created anew and truncated";
   EXPECT_EQ(info.st_mode & 0777, 0600u);

   // C3 A9 is a complete two-byte sequence, so a name outside ASCII but in valid UTF-8 goes
   // through.
   EXPECT_EQ(Posix_Mkdir(At("d\xC3\xA9").c_str(), 0700), 0);
   EXPECT_EQ(Posix_Rmdir(At("d\xC3\xA9").c_str()), 0);
   EXPECT_EQ(Posix_Symlink("made", At("link").c_str()), 0);
   char *real = Posix_RealPath(At("link").c_str());
   ASSERT_NE(real, nullptr);
   // The link's target is relative to its own folder. Just the last part is compared, since the
   // path to the folder may itself contain links that get resolved.
   EXPECT_EQ(fs::path(real).filename(), "made");
   free(real);
}

TEST_F(PosixTest, ReadLinkGrowsItsBufferForLongTargets)
{
   // readlink cuts a long target without an error, so a full buffer has to be taken as a sign to
   // try again with a larger one. 3000 bytes is long enough to test that and still below the Linux
   // path limit.
   const std::string target(3000, 'x');
   ASSERT_EQ(symlink(target.c_str(), At("long").c_str()), 0);
   char *read = Posix_ReadLink(At("long").c_str());
   ASSERT_NE(read, nullptr);
   EXPECT_EQ(std::string(read), target);
   // The text was allocated for the caller, who has to free it.
   free(read);
   EXPECT_EQ(Posix_ReadLink(At("none").c_str()), nullptr);
   EXPECT_EQ(errno, ENOENT);
}

TEST_F(PosixTest, GetenvCachesUntilTheValueChanges)
{
   ASSERT_EQ(Posix_Setenv("CS_POSIX_TEST", "one", 1), 0);
   const char *first = Posix_Getenv("CS_POSIX_TEST");
   ASSERT_NE(first, nullptr);
   EXPECT_STREQ(first, "one");
   EXPECT_EQ(Posix_Getenv("CS_POSIX_TEST"), first) << "unchanged: the same pointer";
   ASSERT_EQ(Posix_Setenv("CS_POSIX_TEST", "two", 1), 0);
   const char *second = Posix_Getenv("CS_POSIX_TEST");
   EXPECT_STREQ(second, "two");
   // The order matters here: the old text is read after one change and before the unset, which is
   // the next change and ends the promise.
   EXPECT_STREQ(first, "one") << "the replaced value stays valid for one more change";
   ASSERT_EQ(Posix_Unsetenv("CS_POSIX_TEST"), 0);
   EXPECT_EQ(Posix_Getenv("CS_POSIX_TEST"), nullptr);
}

// Readers racing on a variable new to the cache all get its one cached text, whoever inserted it
// (a reader that loses the insertion takes its own copy back and finds the winner's).
TEST(PosixEnvCache, RacingFirstReadersShareOneText)
{
   constexpr int kReaders = 4;
   constexpr int kRounds = 400;
   std::vector<std::string> names;
   // One row for each round and one slot for each reader. No two threads write the same slot and
   // the vectors do not grow meanwhile, so no lock is needed.
   std::vector<std::vector<const char *>> seen(kRounds, std::vector<const char *>(kReaders));
   std::barrier roundStart(kReaders);

   // The names and variables are complete before a reader starts: growing the vector or calling
   // setenv while others read would be a race of its own.
   for (int round = 0; round < kRounds; round++) {
      names.push_back("CS_POSIX_RACE_" + std::to_string(round));
      ASSERT_EQ(setenv(names.back().c_str(), "value", 1), 0);
   }
   std::vector<std::thread> readers;
   for (int i = 0; i < kReaders; i++) {
      readers.emplace_back([&, i] {
         for (int round = 0; round < kRounds; round++) {
            // All four readers meet here in each round, so they ask for a name not yet cached at
            // nearly the same moment. Without the barrier one reader could run ahead and fill the
            // cache alone.
            roundStart.arrive_and_wait();
            seen[round][i] = Posix_Getenv(names[round].c_str());
         }
      });
   }
   for (std::thread &reader : readers) {
      reader.join();
   }
   for (int round = 0; round < kRounds; round++) {
      EXPECT_STREQ(seen[round][0], "value") << names[round];
      for (const char *text : seen[round]) {
         // Compares the pointers, not the characters: equal text in two separate copies would
         // fail.
         EXPECT_EQ(text, seen[round][0]) << names[round];
      }
      ASSERT_EQ(unsetenv(names[round].c_str()), 0);
   }
}

TEST_F(PosixTest, MkTempAndPasswordRecords)
{
   // The trailing X characters are the part that gets replaced. The result is a new string, so the
   // pattern stays as it is and the name has to be freed.
   std::string pattern = At("tmpXXXXXX");
   char *name = Posix_MkTemp(pattern.c_str());
   ASSERT_NE(name, nullptr);
   EXPECT_FALSE(fs::exists(name)) << "made, closed and removed";
   free(name);

   struct passwd *root = Posix_Getpwuid(0);
   ASSERT_NE(root, nullptr);
   EXPECT_STREQ(root->pw_name, "root");
   EXPECT_EQ(Posix_Getpwnam("root")->pw_uid, 0u);

   struct passwd record;
   struct passwd *result = NULL;
   char buffer[1024];
   ASSERT_EQ(Posix_Getpwnam_r("root", &record, buffer, sizeof buffer, &result), 0);
   ASSERT_EQ(result, &record);
   EXPECT_STREQ(record.pw_name, "root");
   // "root" takes 5 bytes with its terminator, so 4 cannot hold the record and the call has to
   // return an error.
   char tiny[4];
   EXPECT_NE(Posix_Getpwnam_r("root", &record, tiny, sizeof tiny, &result), 0);

   gid_t groups[1];
   int count = 0;
   // A name that cannot be converted still belongs to the group passed in. With no room the call
   // gives -1 and sets the count to the 1 entry needed; with room for one it returns 1 and stores
   // group 7.
   EXPECT_EQ(Posix_GetGroupList("\xFF", 7, groups, &count), -1);
   EXPECT_EQ(count, 1);
   count = 1;
   EXPECT_EQ(Posix_GetGroupList("\xFF", 7, groups, &count), 1);
   EXPECT_EQ(groups[0], 7u);
   EXPECT_NE(Posix_Getgrnam("root"), nullptr);
}

} // namespace

namespace {

using zv::testing::ChildOutcome;
using zv::testing::RunCheckedInChild;

TEST_F(PosixTest, AnEnvironmentValueThatIsNotUtf8GivesNull)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      // Set through the plain setenv, since the bytes have to get past the wrapper's conversion.
      // E9 opens a three-byte sequence in UTF-8, and here the text ends right after it.
      setenv("CS_POSIX_LATIN1", "caf\xE9", 1);
      errno = 0;
      EXPECT_EQ(Posix_Getenv("CS_POSIX_LATIN1"), nullptr);
      // Once the value is valid the same name has to read well, so the earlier failure must not
      // stick. The child keeps these changes out of the other tests.
      setenv("CS_POSIX_LATIN1", "caf\xC3\xA9", 1);
      EXPECT_STREQ(Posix_Getenv("CS_POSIX_LATIN1"), "caf\xC3\xA9");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(PosixTest, ALinkTargetThatIsNotUtf8GivesNullWithErange)
{
   std::string link = At("latin-link");
   ASSERT_EQ(symlink("caf\xE9", link.c_str()), 0);
   ChildOutcome outcome = RunCheckedInChild([&] {
      errno = 0;
      // The link exists and can be read, so the failure comes from converting its target. ERANGE
      // tells this apart from the ENOENT of a missing link.
      EXPECT_EQ(Posix_ReadLink(link.c_str()), nullptr);
      EXPECT_EQ(errno, ERANGE);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

/* Puts a password file with one Latin-1 account over /etc/passwd in a mount namespace of its own.
 */
void
ShowLatin1Account(const std::string &folder)
{
   std::string passwd = folder + "/passwd";
   FILE *out = fopen(passwd.c_str(), "w");
   ASSERT_NE(out, nullptr);
   // The root line is kept so that a lookup can still succeed while the file is covered.
   fputs("root:x:0:0:root:/root:/bin/sh\n", out);
   fputs("latin:x:4242:4242:Jos\xE9 Mu\xF1oz:/home/latin:/bin/sh\n", out);
   // Closing writes the buffered lines out, which has to happen before the file is shown as
   // /etc/passwd.
   fclose(out);
   ASSERT_EQ(unshare(CLONE_NEWNS), 0) << errno;
   // A new namespace may still share its mount events with the old one. Making the whole tree
   // private first keeps the bind mount below from showing up outside the child.
   ASSERT_EQ(mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL), 0) << errno;
   ASSERT_EQ(mount(passwd.c_str(), "/etc/passwd", NULL, MS_BIND, NULL), 0) << errno;
}

TEST_F(PosixTest, APasswordRecordWithALatin1FullNameGivesNullWithEnomem)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root for a mount namespace";
   }
   std::string folder = dir.path().string();
   ChildOutcome outcome = RunCheckedInChild([&] {
      ShowLatin1Account(folder);
      errno = 0;
      EXPECT_EQ(Posix_Getpwuid(4242), nullptr);
      EXPECT_EQ(errno, ENOMEM);
      errno = 0;
      EXPECT_EQ(Posix_Getpwnam("latin"), nullptr);
      EXPECT_EQ(errno, ENOMEM);

      struct passwd record;
      // Starts out non-null, so the null found afterwards must have been written by the call. This
      // form returns its error code directly instead of leaving it in errno.
      struct passwd *result = &record;
      char buffer[1024];
      EXPECT_EQ(Posix_Getpwuid_r(4242, &record, buffer, sizeof buffer, &result), ENOMEM);
      EXPECT_EQ(result, nullptr);

      /* The other accounts still read. */
      struct passwd *root = Posix_Getpwuid(0);
      ASSERT_NE(root, nullptr);
      EXPECT_STREQ(root->pw_name, "root");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
