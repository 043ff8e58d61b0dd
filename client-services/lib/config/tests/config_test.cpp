/*
 * The configuration getters: formatted names, defaults before the store is
 * open, values from a run-time setting, tristates as bools; the write side's
 * stubs and the fatal texts they end the process with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/public/config.h"
#include "lib/public/preference.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;
using zv::testing::TakeCString;

using ::testing::HasSubstr;

namespace {

// Nothing here opens the store, so each getter has to hand back the default it was given. A NULL
// string default must come back as NULL and not as an empty string.
TEST(Config, DefaultsBeforeTheStoreOpens)
{
   EXPECT_EQ(Config_GetString(NULL, "unset.%d", 1), nullptr);
   EXPECT_EQ(TakeCString(Config_GetString("d", "unset.%d", 1)), "d");
   EXPECT_TRUE(Config_GetBool(TRUE, "b"));
   EXPECT_EQ(Config_GetLong(3, "l"), 3);
   EXPECT_EQ(Config_GetInt64(4, "i"), 4);
   EXPECT_EQ(Config_GetDouble(0.5, "d"), 0.5);
   EXPECT_EQ(Config_GetTriState(-1, "t"), -1);
   EXPECT_TRUE(Config_NotSet("x"));
}

// Checks that arguments are formatted into the name before the lookup. The store is opened first
// and closed at the end, so the settings made here do not stay open for later tests.
TEST(Config, FormattedNamesAreLookedUp)
{
   Preference_OpenWithoutUser();
   Preference_SetFromString("answer.msg.id=ok", TRUE);
   Preference_SetFromString("n=12", TRUE);
   Preference_SetFromString("p=~/x", TRUE);
   EXPECT_EQ(TakeCString(Config_GetString(NULL, "answer.%s", "msg.id")), "ok");
   EXPECT_EQ(TakeCString(Config_GetStringAlias(NULL, "answer.%s", "msg.id")), "ok");
   // "%c" with 'n' builds the name "n", whose text "12" must come back as the number 12.
   EXPECT_EQ(Config_GetLong(0, "%c", 'n'), 12);
   EXPECT_FALSE(Config_NotSet("%s", "n"));
   std::string expanded = TakeCString(Config_GetPathName(NULL, "p"));
   // The home directory differs between machines, so the test checks only that the tail is kept
   // and the leading tilde is gone.
   EXPECT_NE(expanded.find("/x"), std::string::npos);
   EXPECT_NE(expanded[0], '~');

   /* A name past 1023 bytes is cut and the cut name looked up. */
   std::string longName(1023, 'k');
   // The stored name is exactly 1023 bytes. The lookup below formats 1027 bytes, loses "tail" in
   // the cut and so lands on this setting.
   Preference_SetFromString((longName + "=cut").c_str(), TRUE);
   EXPECT_EQ(TakeCString(Config_GetString(NULL, "%s%s", longName.c_str(), "tail")), "cut");
   Preference_Close();
}

TEST(Config, TheStringGettersAliasAnswersAsItDoes)
{
   EXPECT_EQ(Config_GetStringAlias(NULL, "unset.%d", 2), nullptr);
   EXPECT_EQ(TakeCString(Config_GetStringAlias("d", "unset.%d", 2)), "d");
}

// A stub ends its process, so each one runs in a child whose exit code and output are then
// examined.
TEST(Config, EachStubEndsTheProcessWithItsFixedText)
{
   struct Case {
      void (*stub)(void);
      const char *text;
   } cases[] = {
      {Config_GetStringStub, "NOT_IMPLEMENTED lib/config/configTypeUL:41"},
      {Config_GetBoolStub, "NOT_IMPLEMENTED lib/config/configTypeUL:41"},
      {Config_GetLongStub, "NOT_IMPLEMENTED lib/config/configTypeUL:41"},
      {Config_GetInt64Stub, "NOT_IMPLEMENTED lib/config/configTypeUL:41"},
      {Config_GetDoubleStub, "NOT_IMPLEMENTED lib/config/configTypeUL:41"},
      {Config_GetPathNameStub, "NOT_IMPLEMENTED lib/config/configTypeUL:41"},
      {Config_Stub1, "NOT_IMPLEMENTED lib/config/configUL:70"},
      {Config_Stub2, "NOT_IMPLEMENTED lib/config/configUL:77"},
      {Config_Stub3, "NOT_IMPLEMENTED lib/config/configUL:128"},
      {Config_Stub4, "NOT_IMPLEMENTED lib/config/configUL:135"},
      {Config_Stub5, "NOT_IMPLEMENTED lib/config/configUL:142"},
      {Config_Stub6, "NOT_IMPLEMENTED lib/config/configUL:149"},
      {Config_Stub7, "NOT_IMPLEMENTED lib/config/configUL:157"},
      {Config_Stub8, "NOT_IMPLEMENTED lib/config/configUL:191"},
      {Config_Stub9, "NOT_REACHED lib/config/configUL:120"},
   };
   for (const Case &c : cases) {
      ChildOutcome outcome = RunInChild(c.stub);
      EXPECT_EQ(outcome.exitCode, 1) << c.text;
      // The newline after the expected text pins the end of the number, so a text ending in ":70"
      // cannot be satisfied by ":701".
      EXPECT_THAT(outcome.output, HasSubstr(std::string("Panic: ") + c.text + "\n")) << c.text;
   }
}

// Covers -1 with both defaults, then 0 and 1 each with the opposite default, which proves that a
// definite value overrides it.
TEST(Config, TriToBool)
{
   EXPECT_TRUE(Config_TriToBool(TRUE, -1));
   EXPECT_FALSE(Config_TriToBool(FALSE, -1));
   EXPECT_FALSE(Config_TriToBool(TRUE, 0));
   EXPECT_TRUE(Config_TriToBool(FALSE, 1));
}

} // namespace
