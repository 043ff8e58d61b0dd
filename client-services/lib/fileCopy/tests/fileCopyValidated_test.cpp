/*
 * Program files copied into a safe directory and checked there with the
 * build's signing stand-in: signed by the build's signer they pass; no
 * signature, changed bytes or another authority's signer fail closed. The
 * safe directories are made below each test's own folder ("tmpDirectory"
 * in the child that copies), never in the machine's shared one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/public/fileCopy.h"
#include "lib/public/preference.h"
#include "platform/codesign/BuildSettings.h"
#include "platform/codesign/testing/TestSigning.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using platform::codesign::testing::TestAuthority;
using platform::codesign::testing::TestSigner;
using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

/* Makes the safe directories of this (child) process below folder. */
void
SafeDirsBelow(const TempFolder &folder)
{
   // The folder is made before the preference names it. The setting is made in the child, so the
   // test process keeps its own preferences.
   fs::create_directory(folder / "tmp");
   Preference_OpenWithoutUser();
   Preference_SetFromString(("tmpDirectory=" + (folder / "tmp").string()).c_str(), TRUE);
}

// Signs in the test process and copies in the child. Two files are used so that the loop has to go
// on after a first success.
TEST(FileCopyValidated, SignedCopiesPass)
{
   TempFolder folder;
   auto one = folder.Write("src/one", "program one");
   auto two = folder.Write("src/two", "program two");
   ASSERT_TRUE(TestSigner::buildSigner().sign(one));
   ASSERT_TRUE(TestSigner::buildSigner().sign(two));
   const char *names[] = {"one", "two"};

   auto outcome = RunCheckedInChild([&] {
      SafeDirsBelow(folder);
      char *safeDir = NULL;
      ASSERT_TRUE(File_CopyValidatedToSafeDir((folder / "src").c_str(), names, 2, &safeDir));
      std::string dir = TakeCString(safeDir);
      // The directory's name holds the id of the process that copies. getpid() runs inside the
      // lambda, so it gives the child's id as well.
      EXPECT_THAT(dir, HasSubstr((folder / "tmp").string() + "/quorvant-root/safeDir" +
                                 std::to_string(getpid())));
      // Only the owner may enter, so other users cannot exchange the checked copies.
      EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700));
      std::ifstream copy(dir + "/two");
      std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "program two");
   });
   // What fails in the child reaches this process through the exit code, so the child's output is
   // added to explain it.
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

// Each case prepares the program so that the copy itself succeeds and the signature check has to
// refuse it.
TEST(FileCopyValidated, EveryDoubtFailsClosed)
{
   struct Case {
      const char *what;
      void (*prepare)(const fs::path &program);
   } cases[] = {
      {"unsigned", [](const fs::path &) {}},
      {"changed after signing",
       [](const fs::path &program) {
          // Signing comes first and the bytes are appended afterwards, so the signature belongs to
          // the shorter content.
          ASSERT_TRUE(TestSigner::buildSigner().sign(program));
          std::ofstream(program, std::ios::app) << "tail";
       }},
      {"another authority",
       [](const fs::path &program) {
          // The signer's name is the expected one and only the root differs, which shows that a
          // matching name is not enough.
          auto other = TestAuthority::create("Other Root");
          ASSERT_TRUE(other
                         .issueSigner("Developer ID Application: " +
                                      std::string(platform::codesign::builtinSignerName()))
                         .sign(program));
       }},
      {"garbage signature",
       [](const fs::path &program) { std::ofstream(program.string() + ".sig") << "not a sig"; }},
   };
   for (const Case &c : cases) {
      // A new folder for each case keeps a signature written by an earlier one from lying beside
      // this program.
      TempFolder folder;
      auto program = folder.Write("src/program", "program");
      c.prepare(program);
      const char *names[] = {"program"};
      auto outcome = RunCheckedInChild([&] {
         SafeDirsBelow(folder);
         // Starts as a non-null marker, so the nullptr below proves that the call cleared it.
         char *safeDir = reinterpret_cast<char *>(1);
         EXPECT_FALSE(File_CopyValidatedToSafeDir((folder / "src").c_str(), names, 1, &safeDir));
         EXPECT_EQ(safeDir, nullptr);
      });
      EXPECT_EQ(outcome.exitCode, 0) << c.what << outcome.output;
      // This text comes from the refused check; a failed copy logs another one, so a refusal for
      // the wrong reason would show.
      EXPECT_THAT(outcome.output, HasSubstr("FILE: Failed to validate designated requirements"))
         << c.what;
   }
}

TEST(FileCopyValidated, AMissingFileFailsTheCopy)
{
   TempFolder folder;
   fs::create_directory(folder / "src");
   const char *names[] = {"none"};
   auto outcome = RunCheckedInChild([&] {
      SafeDirsBelow(folder);
      char *safeDir = NULL;
      EXPECT_FALSE(File_CopyValidatedToSafeDir((folder / "src").c_str(), names, 1, &safeDir));
      EXPECT_EQ(safeDir, nullptr);
      // With no names there is nothing to refuse: the call succeeds with an empty directory, whose
      // path the caller frees.
      EXPECT_TRUE(File_CopyValidatedToSafeDir((folder / "src").c_str(), names, 0, &safeDir));
      free(safeDir);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("FILE: File_Copy failed, from"));
}

} // namespace
