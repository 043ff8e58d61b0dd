/*
 * The product state: defaults, first-set-wins, the derived texts, and the
 * serialized form both ways. Each case that sets the state runs in a child
 * of its own, as a fresh process would.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/productState.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using ::testing::HasSubstr;
using zv::testing::RunInChild;
using zv::testing::TakeCString;

namespace {

/* Runs body in a fresh child; it prints what the test checks. */
std::string
InFreshProcess(void (*body)())
{
   zv::testing::ChildOutcome outcome = RunInChild([body] {
      body();
      // printf text may still sit in the stdio buffer; flushing here gets it out however the child
      // then ends.
      fflush(stdout);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   return outcome.output;
}

// The lambda becomes a plain function pointer and so cannot capture. Results travel back as one
// printed line, which is compared outside the child.
TEST(ProductState, Defaults)
{
   std::string out = InFreshProcess([] {
      unsigned major, minor, patch;
      uint32_t compatProduct;
      const char *compatVersion;
      ProductState_GetVersionNumbers(&major, &minor, &patch);
      ProductState_GetCompatibility(&compatProduct, &compatVersion);
      printf("full=%s|host=%s|name=%s|product=%u|bit2=%d|caps=%llu|bundle=%s|reg=%s|opt=%s|"
             "nums=%u.%u.%u|compat=%u %s\n",
             ProductState_GetFullVersion(), ProductState_GetHostDirectory(), ProductState_GetName(),
             ProductState_GetProduct(), ProductState_TestProductBit2(),
             (unsigned long long)ProductState_GetCapabilities(), ProductState_GetBundleIdentifier(),
             ProductState_GetRegistryPath(), ProductState_GetCompilationOption(), major, minor,
             patch, compatProduct, compatVersion);
   });
   // The host directory repeats the name because none was set. bit2 is 0 because that test reads
   // the stored field, while product=16 comes from the default.
   EXPECT_THAT(out, HasSubstr("full=8.20.0 build-00000|host=Quorvant Zenlith|name=Quorvant "
                              "Zenlith|product=16|bit2=0|caps=0|bundle=|"
                              "reg=SOFTWARE\\Quorvant\\Quorvant Zenlith|opt=Release|"
                              "nums=8.20.0|compat=0 8.20.0\n"));
}

TEST(ProductState, FirstSetWins)
{
   std::string out = InFreshProcess([] {
      ProductState_SetName("First");
      ProductState_SetName("Second");
      // Takes the product slot although it reads as the default, so the 4 passed next comes too
      // late.
      ProductState_SetProduct(0);
      // Fills only the fields still open: the version, build number, capabilities and bundle
      // identifier. The name stays "First".
      ProductState_Set(4, "Ignored", "1.2.3", 1234, 1, "com.example");
      // Returns before touching a field, since the state was already set once.
      ProductState_Set(8, "Later", "9.9.9", 1, 0, "none");
      unsigned major, minor, patch;
      ProductState_GetVersionNumbers(&major, &minor, &patch);
      printf("name=%s|host=%s|product=%u|isProduct4=%d|bit2=%d|build=%s|version=%s|nums=%u.%u.%u|"
             "bundle=%s|caps=%llu\n",
             ProductState_GetName(), ProductState_GetHostDirectory(), ProductState_GetProduct(),
             ProductState_IsProduct(4), ProductState_TestProductBit2(),
             ProductState_GetBuildString(), ProductState_GetVersion(), major, minor, patch,
             ProductState_GetBundleIdentifier(),
             (unsigned long long)ProductState_GetCapabilities());
   });
   /* The product was set to 0 before ProductState_Set, which reads as the default. */
   EXPECT_THAT(out, HasSubstr("name=First|host=First|product=16|isProduct4=0|bit2=0|"
                              "build=build-1234|version=1.2.3|nums=1.2.3|bundle=com.example|"
                              "caps=1\n"));
}

TEST(ProductState, VersionNumbersOfOddVersions)
{
   std::string out = InFreshProcess([] {
      // The version has no numbers to scan and gets the fixed 8.20.0. Product 4 is the value with
      // bit 2 on.
      ProductState_Set(4, "P", "e.x.p", 0, 0, "");
      unsigned major, minor, patch;
      ProductState_GetVersionNumbers(&major, &minor, &patch);
      printf("nums=%u.%u.%u bit2=%d compat=", major, minor, patch, ProductState_TestProductBit2());
      // Sets a pair of its own: the compatible version becomes 2.0 while the product's version
      // stays "e.x.p".
      ProductState_SetCompatibility(7, "2.0");
      uint32_t product;
      const char *version;
      ProductState_GetCompatibility(&product, &version);
      printf("%u %s\n", product, version);
   });
   EXPECT_THAT(out, HasSubstr("nums=8.20.0 bit2=1 compat=7 2.0\n"));

   out = InFreshProcess([] {
      ProductState_Set(0, NULL, "3.x", 0, 0, NULL);
      // Filled with 9 so that the zeros expected below can only have been written by the call.
      unsigned major = 9, minor = 9, patch = 9;
      ProductState_GetVersionNumbers(&major, &minor, &patch);
      printf("nums=%u.%u.%u name=%s\n", major, minor, patch, ProductState_GetName());
   });
   EXPECT_THAT(out, HasSubstr("nums=3.0.0 name=Quorvant Zenlith\n"));
}

TEST(ProductState, SerializeEscapesAndRoundTrips)
{
   std::string text = InFreshProcess([] {
      // The name holds both bytes that need escaping, the separator ';' and the escape byte '#'.
      ProductState_Set(2, "Odd;Name#1", "1.0", 77, 3, "com.x");
      // 0xFF covers all six fields, so the whole order of the output is checked at once.
      char *all = ProductState_Serialize(0xFF);
      char *some = ProductState_Serialize(PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_NAME);
      printf("all=%s\nsome=%s\n", all, some);
      free(all);
      free(some);
   });
   // "#231" is the escaped '#', "#23", followed by the plain "1" of the name.
   EXPECT_THAT(text, HasSubstr("all=product=2;name=Odd#3BName#231;version=1.0;buildnumber=77;"
                               "capabilities=3;bundleidentifier=com.x;\n"));
   EXPECT_THAT(text, HasSubstr("some=product=2;name=Odd#3BName#231;\n"));

   std::string restored = InFreshProcess([] {
      // Feeds the escaped name to a fresh process. The unknown key is passed over without a bit,
      // and the version is absent, so the default shows.
      uint32_t found = ProductState_Deserialize("product=2;name=Odd#3BName#231;unknown=1;");
      printf("found=%u name=%s product=%u version=%s\n", found, ProductState_GetName(),
             ProductState_GetProduct(), ProductState_GetVersion());
   });
   // 3 is the product and name flags together; the decoded name has its ';' and '#' back.
   EXPECT_THAT(restored, HasSubstr("found=3 name=Odd;Name#1 product=2 version=8.20.0\n"));
}

TEST(ProductState, DeserializeSkipsEmptyAndBadValues)
{
   std::string out = InFreshProcess([] {
      // One bad case for each rule: an empty name, a product that is no number, a negative
      // capability value and a repeated version. The last pair has no closing ';' and is still
      // read.
      uint32_t found = ProductState_Deserialize("name=;product=x;buildnumber=12;capabilities=-1;"
                                                "version=2.0;version=3.0;bundleidentifier=b");
      printf("found=%u name=%s product=%u build=%llu caps=%llx version=%s bundle=%s\n", found,
             ProductState_GetName(), ProductState_GetProduct(),
             (unsigned long long)ProductState_GetBuildNumber(),
             (unsigned long long)ProductState_GetCapabilities(), ProductState_GetVersion(),
             ProductState_GetBundleIdentifier());
   });
   // 156 is 128 + 16 + 8 + 4, the flags of the version, build number, capabilities and bundle
   // identifier. The name and product flags are missing because their values were refused, and
   // both show their defaults.
   EXPECT_THAT(out, HasSubstr("found=156 name=Quorvant Zenlith product=16 build=12 "
                              "caps=ffffffffffffffff version=3.0 bundle=b\n"));
}

} // namespace
