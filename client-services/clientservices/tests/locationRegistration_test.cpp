// Location_Init hands the library its look-up, so the library's own users of product locations
// reach this module without linking it.
#include <gtest/gtest.h>

#include "lib/public/location.h"
#include "lib/public/locationHook.h"

namespace {

TEST(LocationRegistration, InitRegistersLocationGetWithTheLibrary)
{
   EXPECT_EQ(Location_GetLookupFunction(), nullptr) << "nothing before Location_Init";
   Location_Init("zenlith-usb-daemon");
   EXPECT_EQ(Location_GetLookupFunction(), &Location_Get);
}

} // namespace
