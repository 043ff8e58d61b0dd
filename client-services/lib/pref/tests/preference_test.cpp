/*
 * The preference store over dictionary files in a temporary folder: the
 * host directory, the preference directory of the location look-up and a
 * home folder stand for the installed ones; lookup order, recorded
 * defaults, disabled and set-id user files, run-time values, files that are
 * no regular files, names read with two types.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/public/locationHook.h"
#include "lib/public/preference.h"
#include "lib/public/productState.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace {

// A global because the look-up hook is a plain function pointer and cannot carry the fixture's
// folder.
std::string gPrefDir;

/*
 * The product state takes its host directory once a process, so every test of this program
 * writes its host file into one folder, made by the first.
 */
const TempFolder &
HostFolder()
{
   // Made on the first call and kept until the process ends, so the host directory that the first
   // SetUp registers stays valid for later tests.
   static const TempFolder folder;
   return folder;
}

// Returns a heap copy because the preference code frees what the hook gives it.
char *
LookUpPrefDir(const char *key)
{
   return std::string(key) == "prefDir" ? Util_SafeStrdup(gPrefDir.c_str()) : NULL;
}

// Files are read only when the store opens, so a test calls Write before Preference_Open. folder_
// is new for each test; the host file is shared and has to be removed after each.
class Preferences : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      // The capability bit makes the store take its host directory from the product state instead
      // of the installed path. In later tests of the same process these two calls change nothing,
      // as the first values stay.
      ProductState_Set(0, NULL, NULL, 0, PRODUCTSTATE_CAP_HOST_DIRECTORY, NULL);
      ProductState_SetHostDirectory((HostFolder() / "host").c_str());
      gPrefDir = (folder_ / "pref").string();
      Location_SetLookupFunction(LookUpPrefDir);
      // Both user paths start with "~", so this moves them below the test's own home folder.
      Util_SetTildeDir((folder_ / "home").c_str());
   }
   void
   TearDown() override
   {
      // The store is process-wide: left open, it would make the next test's open return at once
      // and answer from this test's files.
      Preference_Close();
      Location_SetLookupFunction(NULL);
      // A leftover host file, such as one with disableUserPreferences, would change the tests that
      // follow. When none was written, remove just returns false.
      std::filesystem::remove(HostFolder() / "host/config");
   }
   // Maps a level's short name to the file the store reads for it. A name that matches no level
   // writes nothing and reports nothing.
   void
   Write(const std::string &level, const std::string &text)
   {
      static const std::pair<const char *, const char *> files[] = {
         {"global", "pref/settings"},
         {"site", "pref/config"},
         {"userDefaults", "home/Library/Preferences/Quorvant Zenlith/config"},
         {"user", "home/Library/Preferences/Quorvant Zenlith/preferences"},
      };
      if (level == "host") {
         HostFolder().Write("host/config", text);
      }
      for (const auto &f : files) {
         if (level == f.first) {
            folder_.Write(f.second, text);
         }
      }
   }
   TempFolder folder_;
};

TEST_F(Preferences, BeforeOpeningEveryGetterAnswersItsDefault)
{
   // Runs in a child so that the log text can be captured and checked.
   auto outcome = RunCheckedInChild([] {
      EXPECT_EQ(Preference_GetLong(7, "a"), 7);
      EXPECT_EQ(TakeCString(Preference_GetString("x", "a")), "x");
      // A NULL default comes back as NULL, not as an empty string.
      EXPECT_EQ(Preference_GetString(NULL, "a"), nullptr);
      EXPECT_TRUE(Preference_NotSet("a"));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("PREF early PreferenceGet(a), using default"));
}

TEST_F(Preferences, TheFirstDictionaryInOrderAnswers)
{
   Write("global", "g = global\n");
   // Each shared name is defined in just two files, so each check compares one pair: g global over
   // site, su user over site, sh host over site.
   Write("site", "g = site\nsu = site\nsh = site\nonlySite = 3\n");
   Write("host", "sh = host\nh = 1.5\n");
   Write("userDefaults", "ud = TRUE\n");
   Write("user", "su = user\nt = auto\n");
   ASSERT_TRUE(Preference_Open());

   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "g")), "global");
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "su")), "user");
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "sh")), "host");
   EXPECT_EQ(Preference_GetLong(0, "onlySite"), 3);
   EXPECT_EQ(Preference_GetDouble(0, "h"), 1.5);
   EXPECT_TRUE(Preference_GetBool(FALSE, "ud"));
   // The text "auto" reads as -1, the third state beside 0 and 1.
   EXPECT_EQ(Preference_GetTriState(0, "t"), -1);
   EXPECT_FALSE(Preference_NotSet("onlySite"));
}

TEST_F(Preferences, AnAbsentNameRecordsItsFirstDefault)
{
   ASSERT_TRUE(Preference_Open());
   EXPECT_EQ(TakeCString(Preference_GetString("first", "absent")), "first");
   // The first read stored "first" in the user level's dictionary, so the second finds the name
   // defined there and its own default is not used.
   EXPECT_EQ(TakeCString(Preference_GetString("second", "absent")), "first");
   // Recording a default makes the name answerable but not set.
   EXPECT_TRUE(Preference_NotSet("absent"));
   EXPECT_EQ(Preference_GetInt64(5, "n"), 5);
   EXPECT_EQ(Preference_GetInt64(6, "n"), 5);
}

TEST_F(Preferences, PathsAreExpanded)
{
   Write("site", "dir = \"~/sub\"\n");
   ASSERT_TRUE(Preference_Open());
   EXPECT_EQ(TakeCString(Preference_GetPathName(NULL, "dir")), (folder_ / "home/sub").string());
   // With neither a value nor a default there is nothing to expand, and NULL comes through.
   EXPECT_EQ(Preference_GetPathName(NULL, "none"), nullptr);
}

TEST_F(Preferences, TheHostCanDisableTheUsersFiles)
{
   // The host file is loaded before the user paths are chosen, so this line keeps the user's file
   // out and "a" falls through to the site file.
   Write("host", "disableUserPreferences = TRUE\n");
   Write("site", "a = site\n");
   Write("user", "a = user\n");
   auto outcome = RunCheckedInChild([] {
      ASSERT_TRUE(Preference_Open());
      EXPECT_EQ(TakeCString(Preference_GetString(NULL, "a")), "site");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("PREF Disabling user preferences"));
}

TEST_F(Preferences, WithoutUserOrWithChangedIdsTheUsersFilesAreIgnored)
{
   Write("site", "a = site\n");
   Write("user", "a = user\n");
   Preference_OpenWithoutUser();
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "a")), "site");
   // The child would otherwise start with this store open, and its Preference_Open would return
   // before comparing the ids.
   Preference_Close();

   auto outcome = RunCheckedInChild([] {
      // Only the real id changes, so getuid() gives 65534 and geteuid() 0. The call needs root;
      // the saved id of 0 lets the real one be put back below.
      ASSERT_EQ(setresuid(65534, 0, 0), 0);
      Preference_Open();
      EXPECT_EQ(TakeCString(Preference_GetString(NULL, "a")), "site");
      ASSERT_EQ(setresuid(0, 0, 0), 0);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("setuid: ignoring user's config and preferences"));
}

TEST_F(Preferences, RunTimeValuesComeSecond)
{
   Write("global", "g = global\n");
   Write("user", "u = user\n");
   ASSERT_TRUE(Preference_Open());
   // FALSE adds without replacing, so "u=again" has no effect. The value still beats the user's
   // file, because the run-time level is searched earlier.
   Preference_SetFromString("u=run", FALSE);
   Preference_SetFromString("u=again", FALSE);
   // Stored in the run-time level, yet reading g gives "global": the global file is searched
   // first, even against a replacing set.
   Preference_SetFromString("g=run", TRUE);
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "u")), "run");
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "g")), "global");
   Preference_SetFromString("u=replaced", TRUE);
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "u")), "replaced");
}

TEST_F(Preferences, AMissingFileIsLoggedAndDefaultsServe)
{
   auto outcome = RunCheckedInChild([] {
      ASSERT_TRUE(Preference_Open());
      // A missing file does not make the open fail; the name is in no dictionary, so the default 4
      // answers.
      EXPECT_EQ(Preference_GetLong(4, "a"), 4);
      Preference_Log();
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("PREF Optional preferences file not found at " +
                                         (folder_ / "pref/settings").string()));
   EXPECT_THAT(outcome.output,
               HasSubstr("DICT --- SITE DEFAULTS " + (folder_ / "pref/config").string()));
}

TEST_F(Preferences, AFileThatIsNoRegularFileIsNeitherWaitedForNorRead)
{
   /* A FIFO nobody writes would block the open; /dev/zero would grow one line without end. */
   std::filesystem::create_directories(folder_ / "pref");
   // The folder has to exist first, since mkfifo does not create parents. The FIFO takes the place
   // of the global settings file.
   ASSERT_EQ(mkfifo((folder_ / "pref/settings").c_str(), 0600), 0);
   std::filesystem::create_symlink("/dev/zero", folder_ / "pref/config");
   // A regular file at a third level shows that two refused files do not stop the others from
   // loading.
   Write("host", "h = 1\n");

   auto outcome = RunCheckedInChild([] {
      ASSERT_TRUE(Preference_Open());
      EXPECT_EQ(Preference_GetLong(4, "a"), 4);
      EXPECT_EQ(Preference_GetLong(0, "h"), 1);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   // Two messages are expected for each path: the reason for the refusal, then the general line
   // that LoadLevel logs for a failed load.
   for (const char *file : {"pref/settings", "pref/config"}) {
      std::string path = (folder_ / file).string();
      EXPECT_THAT(outcome.output, HasSubstr("\"" + path + "\" is not a regular file.")) << file;
      EXPECT_THAT(outcome.output, HasSubstr("PREF Optional preferences file not found at " + path))
         << file;
   }
}

TEST_F(Preferences, AUsersFileThatFailsToLoadLeavesNoRawBytesInTheStore)
{
   /* Bytes no current encoding here decodes, then a line that stops the load. */
   Write("user", "bad = \"\xFF\xFE\"\nok = fine\nnot a definition\n");
   auto outcome = RunCheckedInChild([] {
      ASSERT_TRUE(Preference_Open());
      // "ok" stands before the line that stops the load and stays readable, so a failed load keeps
      // what it had already taken in.
      EXPECT_EQ(TakeCString(Preference_GetString(NULL, "ok")), "fine");
      char *bad = Preference_GetString(NULL, "bad");
      // Either outcome passes: the value was dropped, or it was turned into valid UTF-8. Only the
      // raw bytes must not come out.
      EXPECT_TRUE(bad == NULL || Unicode_IsBufferValid(bad, -1, UNICODE_ENCODING_UTF8)) << bad;
      free(bad);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("PREF Optional preferences file not found at"));
}

TEST_F(Preferences, AStringReadOfANameReadAsABoolAnswersItsText)
{
   Write("site", "flag = yes\n");
   ASSERT_TRUE(Preference_Open());
   EXPECT_TRUE(Preference_GetBool(FALSE, "flag"));
   // The earlier bool read changes what a string read returns: "TRUE", not the "yes" in the file.
   EXPECT_EQ(TakeCString(Preference_GetString(NULL, "flag")), "TRUE");
   EXPECT_EQ(TakeCString(Preference_GetPathName(NULL, "flag")), "TRUE");
   EXPECT_EQ(Preference_GetLong(7, "n"), 7);
   // The long read recorded 7 as the default of n, so the string read finds it and answers "7"
   // instead of its own "x".
   EXPECT_EQ(TakeCString(Preference_GetString("x", "n")), "7");
}

} // namespace
