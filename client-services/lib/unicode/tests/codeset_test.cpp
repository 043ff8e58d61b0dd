/*
 * The code-set layer: UTF-8 checks, the built-in converters, the ICU
 * converters once CodeSet_Init finds their data, and normalisation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/public/codeset.h"
#include "lib/public/dynbuf.h"
#include "lib/public/unicode.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace {

using ::testing::MatchesRegex;
using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

/* Converts and returns the output as a string, or "<FAIL>". */
std::string
Convert(const char *from, const std::string &in, const char *to, unsigned policy = CSGTG_NORMAL)
{
   char *out = NULL;
   size_t n = 0;

   if (!CodeSet_Convert(from, in.data(), in.size(), to, policy, &out, &n)) {
      EXPECT_EQ(out, nullptr);
      return "<FAIL>";
   }
   std::string text(out, n);
   EXPECT_EQ(std::string(out + n, 4), std::string(4, '\0')) << "four-byte terminator";
   free(out);
   return text;
}

TEST(CodeSetBuiltin, ConvertsTheSupportedPairsOnly)
{
   struct {
      const char *from;
      std::string in;
      const char *to;
      unsigned policy;
      std::string out;
   } cases[] = {
      {"UTF-8", "h\xC3\xA9", "UTF-16LE", 0, std::string("h\0\xE9\0", 4)},
      {"UTF-8", "\xF0\x9F\x98\x80", "UTF-16LE", 0, std::string("\x3D\xD8\x00\xDE", 4)},
      {"UTF-16LE", std::string("h\0\xE9\0", 4), "UTF-8", 0, "h\xC3\xA9"},
      {"UTF-16BE", std::string("\0h\0\xE9", 4), "UTF-8", 0, "h\xC3\xA9"},
      {"UTF-16LE", "abc", "UTF-8", 0, "<FAIL>"},                      // odd length
      {"UTF-16LE", std::string("\x00\xDC", 2), "UTF-8", 0, "<FAIL>"}, // lone low surrogate
      {"UTF-16LE", "\x3D\xD8", "UTF-8", 0, "<FAIL>"},                 // unpaired high surrogate
      {"US-ASCII", "a\x80", "UTF-8", 0, "<FAIL>"},
      {"US-ASCII", "a\x80", "UTF-8", 1, "a\xEF\xBF\xBD"},
      {"US-ASCII", "a\x80", "UTF-8", 2, "a"},
      {"ISO-8859-1", "\xE9", "UTF-8", 0, "\xC3\xA9"},
      {"windows-1252", "\x80", "UTF-8", 0, "<FAIL>"},
      {"UTF-8", "abc", "US-ASCII", 0, "<FAIL>"},
      {"UTF-8", "\xC3\x28", "UTF-8", 0, "<FAIL>"}, // same encoding, still validated
      {"UTF-8", "ok", "UTF-8", 0, "ok"},
      {"no-such-a", "\xFF\xFE", "no-such-b", 0, "\xFF\xFE"}, // both unknown: copied
      {"UTF-8", "", "KOI8-R", 0, ""},                        // empty input succeeds
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Convert(c.from, c.in, c.to, c.policy), c.out) << c.from << " -> " << c.to;
   }
}

TEST(CodeSetUtf8, ValidationAndCodePoints)
{
   EXPECT_TRUE(CodeSet_IsValidUTF8String("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
   for (const char *bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
      EXPECT_FALSE(CodeSet_IsValidUTF8String(bad)) << bad;
   }
   EXPECT_TRUE(CodeSet_IsValidUTF8("a\0b", 3));
   EXPECT_TRUE(CodeSet_IsValidUTF8("", 0));
   EXPECT_EQ(CodeSet_LengthInCodePoints("a\xC3\xA9z"), 3);
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xC3\xA9z", 2), 3);
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xC3\xA9z", 4), -1);
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("abc", 0), 0);

   uint32_t *points = NULL;
   ASSERT_TRUE(CodeSet_UTF8ToUTF32("a\xE2\x82\xAC", &points));
   EXPECT_EQ(points[0], 'a');
   EXPECT_EQ(points[1], 0x20ACu);
   EXPECT_EQ(points[2], 0u);
   char *back = NULL;
   ASSERT_TRUE(CodeSet_UTF32ToUTF8(points, &back));
   EXPECT_STREQ(back, "a\xE2\x82\xAC");
   free(points);
   free(back);

   const uint32_t tooLarge[] = {0x110000, 0};
   EXPECT_FALSE(CodeSet_UTF32ToUTF8(tooLarge, &back));
   EXPECT_EQ(back, nullptr);
}

// Counting code points and finding their offsets refuse the same strings: an encoded
// surrogate or a value above U+10FFFF anywhere makes the whole string invalid.
TEST(CodeSetUtf8, OffsetsAndLengthsAgreeOnInvalidStrings)
{
   for (const char *bad : {"\xED\xA0\x80", "a\xED\xBF\xBF", "\xF4\x90\x80\x80", "ab\xC3"}) {
      EXPECT_EQ(CodeSet_LengthInCodePoints(bad), -1) << bad;
      for (int count = 1; count <= 3; count++) {
         EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset(bad, count), -1) << bad << " " << count;
      }
   }
   const char *good = "a\xC3\xA9\xF0\x9F\x98\x80"; // a, é, U+1F600
   const int offsets[] = {0, 1, 3, 7, -1};
   for (int count = 0; count < 5; count++) {
      EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset(good, count), offsets[count]) << count;
   }
}

TEST(CodeSetAscii, PoliciesOfTheDirectConverter)
{
   char *out = NULL;
   size_t n = 0;
   ASSERT_TRUE(CodeSet_Utf8ToAscii("a\xC3\xA9", 3, 1, &out, &n));
   EXPECT_EQ(std::string(out, n), "a\x1A");
   free(out);
   ASSERT_TRUE(CodeSet_Utf8ToAscii("a\xC3\xA9", 3, 2, &out, &n));
   EXPECT_EQ(std::string(out, n), "a");
   free(out);
   EXPECT_FALSE(CodeSet_Utf8ToAscii("a\xC3\xA9", 3, 0, &out, &n));

   // An encoded surrogate is no character: each of its bytes is one invalid byte.
   ASSERT_TRUE(CodeSet_Utf8ToAscii("a\xED\xA0\x80", 4, 1, &out, &n));
   EXPECT_EQ(std::string(out, n), "a\x1A\x1A\x1A");
   free(out);
}

TEST(CodeSetNormalize, ComposesAndDecomposes)
{
   char *out = NULL;
   size_t n = 0;
   ASSERT_TRUE(CodeSet_Utf8ToDecomposed("\xC3\xA9", 2, &out, &n));
   EXPECT_EQ(std::string(out, n), "e\xCC\x81");
   free(out);
   ASSERT_TRUE(CodeSet_Utf8ToPrecomposed("e\xCC\x81", 3, &out, &n));
   EXPECT_EQ(std::string(out, n), "\xC3\xA9");
   free(out);
}

// The layer's checks name its module, whichever of its files holds them.
TEST(CodeSetChecks, ValidatingTwoGigabytesIsFatal)
{
   ChildOutcome outcome = RunInChild([] { CodeSet_Validate("", (size_t)1 << 31, "UTF-8"); });

   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, MatchesRegex(".*Panic: VERIFY lib/misc/codeset:[0-9]+\n"));
}

TEST(CodeSetNoop, TheTwoEntryPointsThatDoNothingAnswerTheirValues)
{
   EXPECT_FALSE(CodeSet_Noop1());
   EXPECT_TRUE(CodeSet_Noop2());
}

// Both forms of Unicode_Init run the code-set initialisation once and return.
TEST(UnicodeInit, BothFormsReturnAfterTheOneInitialisation)
{
   ChildOutcome outcome = RunInChild([] {
      Unicode_Init(0, NULL, NULL);
      Unicode_InitAlias(0, NULL, NULL);
      printf("returned\n");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_EQ(outcome.output, "returned\n");
}

// ICU is off unless its data file is found; with it, any pair converts.
TEST(CodeSetIcu, InitTurnsIcuOnOnlyWithItsDataFile)
{
   const zv::testing::TempFolder folder;
   const std::string dir = folder.path().string();

   EXPECT_TRUE(CodeSet_Init(dir.c_str()));
   EXPECT_EQ(Convert("windows-1252", "\x80", "UTF-8"), "<FAIL>");
   EXPECT_FALSE(CodeSet_IsEncodingSupported("x-no-such-converter"));

   std::ofstream(dir + "/icudt44l.dat") << "data";
   EXPECT_TRUE(CodeSet_Init(dir.c_str()));
   EXPECT_EQ(Convert("windows-1252", "\x80", "UTF-8"), "\xE2\x82\xAC");
   EXPECT_EQ(Convert("UTF-8", "\xE2\x82\xAC", "windows-1252"), "\x80");
   EXPECT_EQ(Convert("UTF-8", "\xC3\xA9", "US-ASCII", CSGTG_NORMAL), "<FAIL>");
   EXPECT_EQ(Convert("UTF-8", "\xC3\xA9", "US-ASCII", CSGTG_IGNORE), "");
   EXPECT_TRUE(CodeSet_IsEncodingSupported("KOI8-R"));
   EXPECT_TRUE(CodeSet_Validate("\x80", 1, "windows-1252"));
   EXPECT_FALSE(CodeSet_Validate("\xC3", 1, "UTF-8"));

   CodeSet_DisableIcu();
   EXPECT_EQ(Convert("windows-1252", "\x80", "UTF-8"), "<FAIL>");
   unlink((dir + "/icudt44l.dat").c_str());
   rmdir(dir.c_str());
}

/* ICU on for one test, through a data file in a temporary folder. */
class CodeSetWithIcu : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      std::ofstream(folder_.path() / "icudt44l.dat") << "data";
      CodeSet_Init(folder_.path().c_str());
   }
   void
   TearDown() override
   {
      CodeSet_DisableIcu();
   }

 private:
   zv::testing::TempFolder folder_;
};

// Text in an encoding ICU has no converter for is not valid text; asking is not fatal.
TEST_F(CodeSetWithIcu, AnEncodingIcuDoesNotKnowValidatesNothing)
{
   EXPECT_FALSE(CodeSet_Validate("a", 1, "no-such-set"));
   EXPECT_TRUE(CodeSet_Validate("a", 1, "windows-1252"));

   int refused = 0;
   for (UnicodeEncoding encoding = 0; encoding < UNICODE_ENCODING_MAX; encoding++) {
      refused += !Unicode_IsBufferValid("ab", 2, encoding);
   }
   EXPECT_GT(refused, 0) << "some of the table's sets have no ICU converter";
   EXPECT_TRUE(Unicode_IsBufferValid("ab", 2, UNICODE_ENCODING_WINDOWS_1252));
}

// ICU knows three policies; asking it for another is a path not implemented.
TEST_F(CodeSetWithIcu, AFourthPolicyIsFatal)
{
   ChildOutcome outcome = RunInChild([] {
      char *out = NULL;
      CodeSet_Convert("UTF-8", "a", 1, "UTF-16LE", 3, &out, NULL);
   });

   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, MatchesRegex(".*Panic: NOT_IMPLEMENTED lib/misc/codeset:[0-9]+\n"));
}

// Valid text that converts to no characters at all is still valid.
TEST_F(CodeSetWithIcu, TextOfNoCharactersIsValid)
{
   struct {
      const char *name;
      std::string bytes;
   } cases[] = {
      {"UTF-16", std::string("\xFF\xFE", 2)}, // a byte-order mark alone
      {"UTF-16", std::string("\xFE\xFF", 2)},
      {"UTF-32", std::string("\xFF\xFE\0\0", 4)},
      {"ISO-2022-JP", "\x1B$B"}, // a switch of character set and nothing after it
   };
   for (const auto &c : cases) {
      EXPECT_TRUE(CodeSet_Validate(c.bytes.data(), c.bytes.size(), c.name)) << c.name;
   }
   EXPECT_TRUE(Unicode_IsBufferValid("\xFF\xFE", 2, UNICODE_ENCODING_UTF16));
   EXPECT_FALSE(CodeSet_Validate("\xFF\xFE\x00", 3, "UTF-16")) << "a unit cut short";
   EXPECT_FALSE(CodeSet_Validate("\xFF\xFE", 2, "UTF-32")) << "half a byte-order mark";
   EXPECT_FALSE(Unicode_IsBufferValid("\xFF\xFE", 2, UNICODE_ENCODING_UTF32));
}

} // namespace
