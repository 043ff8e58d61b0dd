// Location_Init hands the library its look-up, so the library's own users of product locations
// reach this module without linking it. The hook is process state: the case runs in a child, so it
// neither depends on nor changes what the other cases of the binary see.
#include <gtest/gtest.h>

#include "lib/public/location.h"
#include "lib/public/locationHook.h"
#include "testing/RunInChild.h"

namespace {

TEST(LocationRegistration, InitRegistersLocationGetWithTheLibrary)
{
   zv::testing::ChildOutcome outcome = zv::testing::RunCheckedInChild([] {
      EXPECT_EQ(Location_GetLookupFunction(), nullptr) << "nothing before Location_Init";
      Location_Init("zenlith-usb-daemon");
      EXPECT_EQ(Location_GetLookupFunction(), &Location_Get);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_EQ(Location_GetLookupFunction(), nullptr) << "the test process keeps no hook";
}

} // namespace
