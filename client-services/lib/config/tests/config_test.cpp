/*
 * The configuration getters: formatted names, defaults before the store is
 * open, values from a run-time setting, tristates as bools.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/public/config.h"
#include "lib/public/preference.h"
#include "testing/TakeCString.h"

using zv::testing::TakeCString;

namespace {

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

TEST(Config, FormattedNamesAreLookedUp)
{
   Preference_OpenWithoutUser();
   Preference_SetFromString("answer.msg.id=ok", TRUE);
   Preference_SetFromString("n=12", TRUE);
   Preference_SetFromString("p=~/x", TRUE);
   EXPECT_EQ(TakeCString(Config_GetString(NULL, "answer.%s", "msg.id")), "ok");
   EXPECT_EQ(TakeCString(Config_GetAsString(NULL, "answer.%s", "msg.id")), "ok");
   EXPECT_EQ(Config_GetLong(0, "%c", 'n'), 12);
   EXPECT_FALSE(Config_NotSet("%s", "n"));
   std::string expanded = TakeCString(Config_GetPathName(NULL, "p"));
   EXPECT_NE(expanded.find("/x"), std::string::npos);
   EXPECT_NE(expanded[0], '~');

   /* A name past 1023 bytes is cut and the cut name looked up. */
   std::string longName(1023, 'k');
   Preference_SetFromString((longName + "=cut").c_str(), TRUE);
   EXPECT_EQ(TakeCString(Config_GetString(NULL, "%s%s", longName.c_str(), "tail")), "cut");
   Preference_Close();
}

TEST(Config, TriToBool)
{
   EXPECT_TRUE(Config_TriToBool(TRUE, -1));
   EXPECT_FALSE(Config_TriToBool(FALSE, -1));
   EXPECT_FALSE(Config_TriToBool(TRUE, 0));
   EXPECT_TRUE(Config_TriToBool(FALSE, 1));
}

} // namespace
