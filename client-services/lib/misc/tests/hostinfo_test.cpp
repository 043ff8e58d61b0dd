/*
 * Host facts of the host-information module against what this machine says
 * through uname and the system calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/public/hostinfoSystem.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using zv::testing::ChildOutcome;
using zv::testing::RunCheckedInChild;
using zv::testing::RunInChild;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

using zv::testing::TakeCString;

TEST(HostinfoHost, NameAndMachineIdentityAreStable)
{
   struct utsname names;
   ASSERT_EQ(uname(&names), 0);
   EXPECT_EQ(TakeCString(Hostinfo_HostName()), names.nodename);
   const char *cached = Hostinfo_GetCachedHostName();
   ASSERT_NE(cached, nullptr);
   // Comparing the pointers shows that the second call returns the same stored string and no new
   // copy, so callers must not free it.
   EXPECT_EQ(Hostinfo_GetCachedHostName(), cached);

   // The expected hash is computed independently: start at 5381, then multiply by 33 and add each
   // byte, modulo 2^32. For the name "a" this gives 5381 * 33 + 97 = 177670. The cast keeps bytes
   // above 127 from being added as negative numbers.
   uint32_t expected = 5381;
   for (const char *p = names.nodename; *p != '\0'; p++) {
      expected = expected * 33 + (unsigned char)*p;
   }
   uint32_t hash = 0, again = 0;
   // The start values differ, so the two can only compare equal if the calls wrote to them.
   uint64_t hardware = 1, hardwareAgain = 2;
   Hostinfo_MachineID(&hash, &hardware);
   Hostinfo_MachineID(&again, &hardwareAgain);
   EXPECT_EQ(hash, expected);
   EXPECT_EQ(again, hash);
   EXPECT_EQ(hardwareAgain, hardware);
   // Six bytes take up the low 48 bits, so nothing may remain above them.
   EXPECT_EQ(hardware >> 48, 0u) << "six address bytes, the last two zero";
}

TEST(HostinfoOS, VersionNamesAndDetails)
{
   struct utsname names;
   ASSERT_EQ(uname(&names), 0);
   EXPECT_STREQ(Hostinfo_GetOSReleaseText(), names.release);
   // Part 0 is the number before the first dot, where atoi stops too: "6.8.0" gives 6. A part the
   // release does not have reads as 0.
   EXPECT_EQ(Hostinfo_GetOSVersionPart(0), atoi(names.release));
   EXPECT_EQ(Hostinfo_GetOSVersionPart(9), 0);
   EXPECT_EQ(Hostinfo_GetSystemBitness(), 64);

   // No system version file here: the full name falls back to system name and release.
   ChildOutcome outcome = RunInChild([] {
      std::string full = TakeCString(Hostinfo_GetOSFullName());
      std::string shortName = TakeCString(Hostinfo_GetOSShortName());
      std::string details = TakeCString(Hostinfo_GetOSDetails());
      printf("%s|%s|%s\n", full.c_str(), shortName.c_str(), details.c_str());
   });
   EXPECT_THAT(outcome.output, HasSubstr("HostinfoMacOS: Failed to read system version plist.\n"));
   // With sysname Linux and release 6.8.0 the expected text starts "Linux 6.8.0|darwin6-64|", so
   // the short name uses only the major number and the bitness.
   EXPECT_THAT(outcome.output, HasSubstr(std::string(names.sysname) + " " + names.release +
                                         "|darwin" + std::to_string(atoi(names.release)) +
                                         "-64|architecture='X86' "
                                         "bitness='64' "));
   EXPECT_THAT(outcome.output, HasSubstr("kernelVersion='" + std::string(names.release) + "'"));
}

/* The password database's name of the real uid, else $USER, else nothing. */
TEST(HostinfoMachine, TheUserNameOfTheRealUid)
{
   struct passwd *entry = getpwuid(getuid());
   ASSERT_NE(entry, nullptr);
   EXPECT_EQ(TakeCString(Hostinfo_GetUserName()), entry->pw_name);

   /* Only the real uid counts: an effective one of another user changes nothing. */
   auto outcome = RunCheckedInChild([] {
      if (getuid() != 0) {
         GTEST_SKIP() << "needs root to change ids";
      }
      // seteuid leaves the real and saved ids at 0. That keeps the expected name at root and
      // allows the switch back below.
      ASSERT_EQ(seteuid(65534), 0);
      EXPECT_EQ(TakeCString(Hostinfo_GetUserName()), "root");
      ASSERT_EQ(seteuid(0), 0);

      /* A uid without an entry answers $USER, and nothing without it. */
      ASSERT_EQ(getpwuid(54321), nullptr);
      // Called as root, setuid sets the real, effective and saved ids together and cannot be
      // undone, so this step comes last.
      ASSERT_EQ(setuid(54321), 0);
      setenv("USER", "someone", 1);
      EXPECT_EQ(TakeCString(Hostinfo_GetUserName()), "someone");
      unsetenv("USER");
      EXPECT_EQ(Hostinfo_GetUserName(), nullptr);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(HostinfoMachine, ProcessorsMemoryLoadAndTime)
{
   EXPECT_GE(Hostinfo_GetActiveCPUCount(), 1);
   unsigned minimum = 0, maximum = 0, current = 0;
   // The minimum is a fixed 128 pages; the other two depend on the machine, so they only have to
   // be above zero.
   ASSERT_TRUE(Hostinfo_GetMemoryInfoInPages(&minimum, &maximum, &current));
   EXPECT_EQ(minimum, 128u);
   EXPECT_GT(maximum, 0u);
   EXPECT_GT(current, 0u);
   uint32_t load = 0;
   EXPECT_TRUE(Hostinfo_GetLoadAverage(&load));
   int64_t before = 0, after = 0;
   Hostinfo_GetTimeOfDayUS(&before);
   Hostinfo_GetTimeOfDayUS(&after);
   // The clock counts microseconds. The bound is 1600000000 seconds, a moment in 2020, so a result
   // in seconds or milliseconds would fall below it.
   EXPECT_GT(before, 1600000000LL * 1000000);
   // Equality is allowed because both calls can fall into the same microsecond.
   EXPECT_GE(after, before);

   // The figures vary from run to run, so only the fixed tags of the two log lines are checked.
   ChildOutcome logged = RunInChild([] {
      Hostinfo_LogLoadAverage();
      Hostinfo_LogMemUsage();
   });
   EXPECT_THAT(logged.output, HasSubstr("LOADAVG: "));
   EXPECT_THAT(logged.output, HasSubstr("RUSAGE size="));
}

} // namespace
