/*
 * The location look-up slot, and the code-set layer finding ICU's data
 * through a registered look-up or, with none, not at all.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/public/codeset.h"
#include "lib/public/locationHook.h"

namespace {

// Both look-ups append the key they were asked for, so a test can check that CodeSet_Init went
// through the look-up and how often. SetUp empties the list before each test.
std::vector<std::string> askedKeys;
std::string icuFolder;

char *
LookUpIcuFolder(const char *key)
{
   askedKeys.push_back(key);
   // The answer is a heap copy, so icuFolder itself is never handed out. A key other than "icuDir"
   // gets NULL, the same answer LookUpNothing gives.
   return strcmp(key, "icuDir") == 0 ? strdup(icuFolder.c_str()) : NULL;
}

char *
LookUpNothing(const char *key)
{
   askedKeys.push_back(key);
   return NULL;
}

/* TRUE when a conversion only ICU knows goes through. */
bool
IcuConverts()
{
   char *out = NULL;
   size_t n = 0;

   // The output buffer is freed only after a conversion that succeeded.
   if (!CodeSet_Convert("windows-1252", "\x80", 1, "UTF-8", CSGTG_NORMAL, &out, &n)) {
      return false;
   }
   free(out);
   return true;
}

class LocationHook : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      char pattern[] = "/tmp/location-hook-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      icuFolder = pattern;
      std::ofstream(icuFolder + "/icudt44l.dat") << "data";
      askedKeys.clear();
   }
   void
   TearDown() override
   {
      // The look-up and the ICU state outlive a test, so both are reset here; otherwise the next
      // test would start with them.
      Location_SetLookupFunction(NULL);
      CodeSet_DisableIcu();
      // rmdir removes only an empty folder, so the data file has to go first.
      unlink((icuFolder + "/icudt44l.dat").c_str());
      rmdir(icuFolder.c_str());
   }
   /* ICU on from a named folder, so a later CodeSet_Init(NULL) shows whether it stays on. */
   static void
   TurnIcuOn()
   {
      ASSERT_TRUE(CodeSet_Init(icuFolder.c_str()));
      ASSERT_TRUE(IcuConverts());
   }
};

TEST_F(LocationHook, HoldsWhatWasRegisteredUntilItIsRemoved)
{
   EXPECT_EQ(Location_GetLookupFunction(), nullptr) << "nothing registers in this program";
   Location_SetLookupFunction(LookUpNothing);
   EXPECT_EQ(Location_GetLookupFunction(), &LookUpNothing);
   Location_SetLookupFunction(LookUpIcuFolder);
   EXPECT_EQ(Location_GetLookupFunction(), &LookUpIcuFolder);
   Location_SetLookupFunction(NULL);
   EXPECT_EQ(Location_GetLookupFunction(), nullptr);
}

TEST_F(LocationHook, CodeSetInitFindsIcuThroughTheRegisteredLookUp)
{
   Location_SetLookupFunction(LookUpIcuFolder);
   EXPECT_TRUE(CodeSet_Init(NULL));
   EXPECT_EQ(askedKeys, std::vector<std::string>{"icuDir"});
   EXPECT_TRUE(IcuConverts());
}

TEST_F(LocationHook, AnUnknownIcuFolderLeavesIcuOff)
{
   // With ICU already on, the final check proves that CodeSet_Init(NULL) turned it off, not merely
   // that it was never on. The init itself still returns TRUE.
   TurnIcuOn();
   Location_SetLookupFunction(LookUpNothing);
   EXPECT_TRUE(CodeSet_Init(NULL));
   EXPECT_EQ(askedKeys, std::vector<std::string>{"icuDir"});
   EXPECT_FALSE(IcuConverts());
}

TEST_F(LocationHook, WithoutALookUpTheFixedFolderIsTried)
{
   TurnIcuOn();
   EXPECT_TRUE(CodeSet_Init(NULL));
   EXPECT_TRUE(askedKeys.empty());
   // The machine running the test may or may not have this folder, so the expected result is
   // worked out from the disk.
   EXPECT_EQ(access("/Library/Application Support/Quorvant Zenlith/icu/icudt44l.dat", F_OK) == 0,
             IcuConverts())
      << "ICU is on exactly when the fixed folder holds its data";
}

} // namespace
