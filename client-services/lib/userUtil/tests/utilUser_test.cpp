/*
 * The user layer's helpers: folds, hashes and CRC against known values,
 * the log throttle, hex dumps at their buffer edges, version order,
 * derived file names and the locale answers for prepared environments.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/public/utilUser.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;

using ::testing::HasSubstr;

namespace {

// Checks the user layer's helpers against values worked out by hand or by a simpler loop in the
// test. The folds are compared whole and split, at lengths around their block sizes, and the dumps
// at the smallest buffers that do and don't fit. Cases that log a warning or change the
// environment run in a child, whose output is captured and whose environment is its own.
TEST(UtilFold, KnownValuesAndTheVectorEqualsTheWhole)
{
   const uint8_t bytes[] = {1, 2, 3, 4, 5};
   // The first four bytes make the word 0x04030201; the fifth is folded in at the lowest position,
   // and 0x01 ^ 0x05 gives 0x04.
   EXPECT_EQ(Util_XorFold(bytes, 5), 0x04030204u);
   EXPECT_EQ(Util_XorFold(bytes, 0), 0u);

   // The second part starts at byte 2, so its own fold 0x00050403 has to be rotated by 16 bits to
   // 0x04030005 before 0x0201 is folded in.
   UtilVectorElement split[] = {{bytes, 2}, {bytes + 2, 3}};
   EXPECT_EQ(Util_XorFoldVector(split, 2), 0x04030204u);
   EXPECT_EQ(Util_XorFoldVector(split, 0), 0u);

   /* Long buffers take the eight-word path; it must agree with a word-by-word fold. */
   std::vector<uint8_t> data(301);
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (uint8_t)(i * 37 + 11);
   }
   // 32 bytes is the shortest length that fills an eight-word block; 31 stays just below it and 33
   // leaves one byte over. 301 uses all three loops: nine blocks, three words and one byte.
   for (int32_t length : {1, 3, 4, 31, 32, 33, 64, 100, 301}) {
      uint32_t expected = 0;
      for (int32_t i = 0; i < length; i++) {
         expected ^= (uint32_t)data[(size_t)i] << (8 * (i % 4));
      }
      EXPECT_EQ(Util_XorFold(data.data(), length), expected) << length;
      // Cutting at a third puts the second part at offsets that aren't whole words, such as 33 for
      // length 100, and for length 1 makes the first part empty.
      UtilVectorElement parts[] = {{data.data(), length / 3},
                                   {data.data() + length / 3, length - length / 3}};
      EXPECT_EQ(Util_XorFoldVector(parts, 2), expected) << length;
   }

   const uint32_t words[] = {0x11111111u, 0x22222222u, 0x44444444u};
   // The length counts bytes and is rounded up to words: 9 bytes take in all three words, 8 only
   // the first two.
   EXPECT_EQ(Util_XorFoldWords(words, 9), 0x77777777u);
   EXPECT_EQ(Util_XorFoldWords(words, 8), 0x33333333u);
   EXPECT_EQ(Util_XorFoldWords(words, 0), 0u);
}

TEST(UtilHash, StringHashAndCrc)
{
   EXPECT_EQ(Util_HashString(""), 5381u);
   EXPECT_EQ(Util_HashString("a"), 5381u * 33 + 'a');
   /* Bytes above 0x7F count as negative. */
   EXPECT_EQ(Util_HashString("\xff"), 5381u * 33 - 1);
   // The usual check value of CRC-32 for these nine digits.
   EXPECT_EQ(Util_Crc32("123456789", 9), 0xCBF43926u);
   EXPECT_EQ(Util_Crc32("", 0), 0u);
}

TEST(UtilThrottle, CountsWorthALine)
{
   // The step grows with the count: 10100 is a multiple of 100 but fails, because from 10000 on
   // only multiples of 10000 pass.
   struct {
      uint32_t count;
      bool expected;
   } cases[] = {{0, true},     {99, true},      {150, false},    {200, true},     {10100, false},
                {20000, true}, {999999, false}, {3000000, true}, {3000001, false}};
   for (auto c : cases) {
      EXPECT_EQ(Util_ThrottleCount(c.count), c.expected) << c.count;
   }
}

TEST(UtilHexDump, FitsWhatTheBufferHolds)
{
   const uint8_t bytes[] = {0xAB, 0x01};
   char out[16];

   // With a separator each byte takes three characters, the last one's separator giving way to the
   // terminator. Two bytes therefore need 6, and a size of 5 holds just one.
   EXPECT_TRUE(Util_HexDumpSpaced(out, 7, bytes, 2));
   EXPECT_STREQ(out, "AB 01");
   EXPECT_FALSE(Util_HexDumpSpaced(out, 5, bytes, 2));
   EXPECT_STREQ(out, "AB");
   EXPECT_TRUE(Util_HexDump(out, 5, bytes, 2, 0));
   EXPECT_STREQ(out, "AB01");
   EXPECT_FALSE(Util_HexDump(out, 4, bytes, 2, 0));
   EXPECT_STREQ(out, "AB");
   EXPECT_TRUE(Util_HexDump(out, 6, bytes, 2, ':'));
   EXPECT_STREQ(out, "AB:01");
   // One character is enough for no bytes, as it holds the terminator; a size of 0 can't hold even
   // that and fails.
   EXPECT_TRUE(Util_HexDumpSpaced(out, 1, bytes, 0));
   EXPECT_STREQ(out, "");
   EXPECT_FALSE(Util_HexDumpSpaced(out, 0, bytes, 2));
}

TEST(UtilVersions, CompareNumberByNumber)
{
   EXPECT_EQ(Util_CompareVersions("1.2", "1.10"), -1);
   EXPECT_EQ(Util_CompareVersions("2", "2.0.0"), 0);
   EXPECT_EQ(Util_CompareVersions("3.0.1", "3.0"), 1);
   // A text with no leading number counts as version 1.
   EXPECT_EQ(Util_CompareVersions("x", "1"), 0);
   EXPECT_EQ(Util_CompareVersions("1.2.3.4.5", "1.2.3.4.6"), -1);
}

TEST(UtilDeriveFileName, NamesAndExtensions)
{
   EXPECT_EQ(TakeCString(Util_DeriveFileName("/a/b.txt", NULL, "log")), "/a/b.log");
   EXPECT_EQ(TakeCString(Util_DeriveFileName("/a/b.txt", "c", NULL)), "/a/c");
   EXPECT_EQ(TakeCString(Util_DeriveFileName("/a/b.txt", "c", "d")), "/a/c.d");
   EXPECT_EQ(TakeCString(Util_DeriveFileName("/a/b.txt", "/x/y", NULL)), "/x/y");
   EXPECT_EQ(TakeCString(Util_DeriveFileName("b.txt", "c", "d")), "c.d");
   // A directory of "." is left out of the result.
   EXPECT_EQ(TakeCString(Util_DeriveFileName("./b", NULL, "e")), "b.e");
   EXPECT_EQ(TakeCString(Util_DeriveFileName("/a/b", NULL, "e")), "/a/b.e");

   auto outcome =
      RunCheckedInChild([] { EXPECT_EQ(Util_DeriveFileName("/a", NULL, NULL), nullptr); });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("Warning: invalid use of function\n"));
}

TEST(UtilLocale, LanguageAndLocaleFromTheEnvironment)
{
   auto outcome = RunCheckedInChild([] {
      // All four are cleared so that the settings of the machine running the test can't supply an
      // answer.
      for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
         unsetenv(name);
      }
      EXPECT_EQ(Util_GetUserLanguage(), nullptr);
      EXPECT_EQ(Util_GetUserLocale(), nullptr);
      EXPECT_EQ(Util_GetLocalizedErrnoText(2), nullptr);

      setenv("LANG", "de_CH.UTF-8", 1);
      // The language follows LANGUAGE, with its first entry's underscore turned into a hyphen,
      // while the locale still follows LANG without the encoding.
      setenv("LANGUAGE", "fr_CH:de", 1);
      EXPECT_EQ(TakeCString(Util_GetUserLanguage()), "fr-CH");
      EXPECT_EQ(TakeCString(Util_GetSystemLanguage()), "fr-CH");
      EXPECT_EQ(TakeCString(Util_GetUserLocale()), "de_CH");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("Warning: LOCALE: Couldn't get user language.\n"));
   EXPECT_THAT(outcome.output, HasSubstr("Warning: LOCALE: Couldn't get user locale.\n"));
}

TEST(UtilRoot, AnswersForTheEffectiveUser)
{
   EXPECT_EQ(Util_IsRoot(), geteuid() == 0);
}

} // namespace
