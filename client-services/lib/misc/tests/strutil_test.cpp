/*
 * String utilities: tokens, the strict number parsers and their 32-bit
 * range rule, capacity texts both ways, lists, cuts and appends.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/dynbuf.h"
#include "lib/public/strutil.h"
#include "testing/TakeCString.h"

using zv::testing::TakeCString;

namespace {

// Each case here calls a StrUtil function on literal input and compares the returned flag or text,
// the stored value and, where there is one, how far the cursor moved. Tokens, cuts and appends
// carry an index, pointer or buffer from one call to the next, so the order of the expectations
// within those tests matters. Returned strings that need comparing as text pass through
// TakeCString. Table-driven cases attach their input to the failure message, because all rows
// share the same expectation lines.
TEST(StrUtilTokens, SkipsRepeatedDelimiters)
{
   unsigned index = 0;
   EXPECT_EQ(TakeCString(StrUtil_GetNextToken(&index, "a,,b", ",")), "a");
   // The index stops on the delimiter that ended the token, not after it. The next call starts at
   // 1, skips both commas and finds "b" at 3.
   EXPECT_EQ(index, 1u);
   EXPECT_EQ(TakeCString(StrUtil_GetNextToken(&index, "a,,b", ",")), "b");
   // At the end of the text the result is null, not an empty string, which lets a caller tell the
   // end from a token.
   EXPECT_EQ(StrUtil_GetNextToken(&index, "a,,b", ","), nullptr);

   int32_t value;
   int64_t wide;
   uint32_t unsignedValue;
   index = 0;
   // One index runs through all four calls, each taking the next token. The base follows the
   // prefix, so "0x10" is read as 16.
   EXPECT_TRUE(StrUtil_TokenToInt32(&value, &index, " 0x10 -7 1x", " "));
   EXPECT_EQ(value, 16);
   EXPECT_TRUE(StrUtil_TokenToInt64(&wide, &index, " 0x10 -7 1x", " "));
   EXPECT_EQ(wide, -7);
   // "1x" is refused because a token must be a number to its last character.
   EXPECT_FALSE(StrUtil_TokenToUint32(&unsignedValue, &index, " 0x10 -7 1x", " "));
   EXPECT_FALSE(StrUtil_TokenToInt32(&value, &index, " 0x10 -7 1x", " ")) << "no token left";
}

TEST(StrUtilNumbers, The32BitFormsAtThe64BitLimits)
{
   /* Texts strtoll takes whole; the range test must not overflow on any of them. */
   struct {
      const char *text;
      // True for values from -2^31 to 2^32-1, the signed and unsigned 32-bit ranges joined. Both
      // the signed and the unsigned forms use this one rule.
      Bool fits;
      // The low half of the 64-bit value, expected in the output even when the text is refused:
      // -2147483649 ends in 0x7FFFFFFF.
      uint32_t low32;
   } cases[] = {
      {"9223372036854775807", FALSE, 0xFFFFFFFFu}, {"0x7FFFFFFFFFFFFFFF", FALSE, 0xFFFFFFFFu},
      {"9223372034707292160", FALSE, 0x80000000u}, /* the first value 2^31 more would overflow */
      {"9223372034707292159", FALSE, 0x7FFFFFFFu}, {"-9223372036854775808", FALSE, 0},
      {"4294967295", TRUE, 0xFFFFFFFFu},           {"4294967296", FALSE, 0},
      {"-2147483648", TRUE, 0x80000000u},          {"-2147483649", FALSE, 0x7FFFFFFFu},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      // No row expects 7, so a parser that left its output untouched would fail the comparison of
      // the low bits.
      int32_t value = 7;
      uint32_t unsignedValue = 7;
      unsigned index = 0;
      EXPECT_EQ(StrUtil_StrToInt(&value, c.text), c.fits);
      // The cast compares bit patterns, so one column serves both signs: -2147483648 is
      // 0x80000000.
      EXPECT_EQ((uint32_t)value, c.low32);
      EXPECT_EQ(StrUtil_ParseUint32(&unsignedValue, c.text), c.fits);
      EXPECT_EQ(unsignedValue, c.low32);
      EXPECT_EQ(StrUtil_TokenToInt32(&value, &index, c.text, " "), c.fits);
      // The signed call has moved the index past the only token; without the reset the unsigned
      // call would find nothing to read.
      index = 0;
      EXPECT_EQ(StrUtil_TokenToUint32(&unsignedValue, &index, c.text, " "), c.fits);
   }
}

TEST(StrUtilNumbers, WholeTextAndRanges)
{
   int32_t value;
   uint32_t unsignedValue;
   int64_t wide;
   uint64_t unsignedWide;
   double real;

   // Accepted as an unsigned 32-bit value and stored bit for bit, so it reads back as -1. The next
   // pair shows the reverse, "-1" into an unsigned.
   EXPECT_TRUE(StrUtil_StrToInt(&value, "4294967295"));
   EXPECT_EQ(value, -1);
   EXPECT_TRUE(StrUtil_ParseUint32(&unsignedValue, "-1"));
   EXPECT_EQ(unsignedValue, 0xFFFFFFFFu);
   EXPECT_TRUE(StrUtil_StrToInt(&value, "-2147483648"));
   EXPECT_FALSE(StrUtil_StrToInt(&value, "-2147483649"));
   EXPECT_FALSE(StrUtil_StrToInt(&value, "4294967296"));
   EXPECT_EQ(value, 0) << "the low 32 bits are stored even on failure";
   EXPECT_FALSE(StrUtil_StrToInt(&value, "12abc"));
   // Empty text is a failure, not zero.
   EXPECT_FALSE(StrUtil_StrToInt(&value, ""));
   // A leading zero selects octal, so "010" is 8 and not 10.
   EXPECT_TRUE(StrUtil_StrToInt(&value, "010"));
   EXPECT_EQ(value, 8);

   EXPECT_TRUE(StrUtil_StrToInt64(&wide, "-9223372036854775808"));
   // 2^63, one more than an int64_t can hold. The unsigned counterpart below is 2^64.
   EXPECT_FALSE(StrUtil_StrToInt64(&wide, "9223372036854775808"));
   EXPECT_TRUE(StrUtil_StrToUint64(&unsignedWide, "0xFFFFFFFFFFFFFFFF"));
   EXPECT_EQ(unsignedWide, UINT64_MAX);
   EXPECT_FALSE(StrUtil_StrToUint64(&unsignedWide, "18446744073709551616"));
   EXPECT_TRUE(StrUtil_ParseUint64NoEinval(&unsignedWide, "42"));
   EXPECT_TRUE(StrUtil_ParseDouble(&real, "1.5e3"));
   EXPECT_EQ(real, 1500.0);
   // Even a trailing space counts as unread text and fails the parse.
   EXPECT_FALSE(StrUtil_ParseDouble(&real, "1.5 "));
   // The largest double is about 1.8e308, so this overflows and is refused rather than returned as
   // infinity.
   EXPECT_FALSE(StrUtil_ParseDouble(&real, "1e999"));

   const char *text = "123 rest";
   // Unlike the parsers above, this one may stop early: it reads the leading digits and moves the
   // pointer to the first character it did not use.
   EXPECT_TRUE(StrUtil_ParseDecimalUint(&unsignedValue, &text));
   EXPECT_EQ(unsignedValue, 123u);
   EXPECT_STREQ(text, " rest");
   const char *none = "x";
   EXPECT_FALSE(StrUtil_ParseDecimalUint(&unsignedValue, &none));
   const char *big = "4294967296";
   EXPECT_FALSE(StrUtil_ParseDecimalUint(&unsignedValue, &big));
   // When the number is too large the pointer stays at the start of the digits.
   EXPECT_STREQ(big, "4294967296");
}

TEST(StrUtilByteCount, UnitsAndFailures)
{
   struct {
      const char *text;
      Bool ok;
      uint64_t bytes;
   } cases[] = {
      {"10", TRUE, 10},
      {"1.5 K", TRUE, 1536},
      {"10KB", TRUE, 10240},
      {"2S", TRUE, 1024},
      {"3m", TRUE, 3 << 20},
      {"1gb", TRUE, 1 << 30},
      {"2T", TRUE, 2ull << 40},
      {"7B", TRUE, 7},
      {"10BB", FALSE, 0},
      {"10K ", FALSE, 0},
      {"10X", FALSE, 0},
      {"x", FALSE, 0},
      /* No count of bytes, nor one that fits in 64 bits. */
      {"-5K", FALSE, 0},
      {"-1", FALSE, 0},
      {"nan", FALSE, 0},
      {"inf", FALSE, 0},
      {"-infK", FALSE, 0},
      {"1e300T", FALSE, 0},
      {"16777216T", FALSE, 0},
      {"18446744073709551616", FALSE, 0},
      {"-0", TRUE, 0},
   };
   // The last argument is the unit for a number without a suffix, here one byte. Suffixes are
   // powers of 1024 in either case, with an optional B, and S means 512 bytes: "1.5 K" is 1536 and
   // "2S" is 1024. Anything after the suffix, even a space, fails.
   for (const auto &c : cases) {
      uint64_t bytes = 0;
      EXPECT_EQ(StrUtil_ParseByteCount(&bytes, c.text, 1), c.ok) << c.text;
      // The zero in the failing rows is only a filler, so the value is compared on success alone.
      if (c.ok) {
         EXPECT_EQ(bytes, c.bytes) << c.text;
      }
   }
   uint64_t bytes;
   // 8388608 is 2^23 and T is 2^40, which gives 2^63, one past the signed 64-bit range.
   EXPECT_TRUE(StrUtil_ParseByteCount(&bytes, "8388608T", 1));
   EXPECT_EQ(bytes, 1ull << 63) << "2^63 converts without overflow";
   // 16777215.5 is 2^24 less a half, so the product is 2^64 - 2^39.
   EXPECT_TRUE(StrUtil_ParseByteCount(&bytes, "16777215.5T", 1));
   EXPECT_EQ(bytes, 0xFFFFFF8000000000ull) << "just below 2^64";
   // No suffix, so the default unit applies: 3 * 512 = 1536.
   EXPECT_TRUE(StrUtil_ParseByteCount(&bytes, "3", 512));
   EXPECT_EQ(bytes, 1536u);
   EXPECT_FALSE(StrUtil_ParseByteCount(&bytes, "2", 1ull << 63)) << "2^64 by the default unit";
   uint64_t sectorsOfNothing;
   EXPECT_FALSE(StrUtil_ParseSectorCount(&sectorsOfNothing, "nan", 1));

   uint64_t sectors;
   // 700 bytes are one whole 512-byte sector and a part of a second; the part is dropped.
   EXPECT_TRUE(StrUtil_ParseSectorCount(&sectors, "700", 1));
   EXPECT_EQ(sectors, 1u);
   EXPECT_TRUE(StrUtil_ParseSectorCount(&sectors, "1M", 1));
   EXPECT_EQ(sectors, 2048u);
}

TEST(StrUtilByteCount, Text)
{
   struct {
      uint64_t bytes;
      const char *text;
   } cases[] = {{0, "0 bytes"},       {1, "1 byte"},           {2, "2 bytes"},
                {1023, "1023 bytes"}, {1024, "1 KB"},          {1536, "1.5 KB"},
                {1048576, "1 MB"},    {1073741823, "1024 MB"}, {3ull << 30, "3 GB"},
                {5ull << 40, "5 TB"}};
   // The unit is chosen before rounding: 1073741823 is one byte short of 1 GB, so it stays in MB
   // and rounds to "1024 MB".
   for (const auto &c : cases) {
      EXPECT_EQ(TakeCString(StrUtil_ByteCountText(c.bytes)), c.text) << c.bytes;
   }
}

TEST(StrUtilText, PrefixSuffixFind)
{
   EXPECT_TRUE(StrUtil_HasPrefix("abc", ""));
   EXPECT_TRUE(StrUtil_HasPrefix("abc", "ab"));
   EXPECT_FALSE(StrUtil_HasPrefix("abc", "aB"));
   EXPECT_TRUE(StrUtil_HasPrefixCaseless("abc", "aB"));
   EXPECT_TRUE(StrUtil_HasSuffix("abc", "bc"));
   // The suffix is longer than the text, so the comparison must not start before the text's first
   // byte.
   EXPECT_FALSE(StrUtil_HasSuffix("c", "bc"));
   EXPECT_TRUE(StrUtil_HasSuffixCaseless("abc", "BC"));

   const char *haystack = "Hello World";
   // The result points into the haystack itself rather than to a copy.
   EXPECT_EQ(StrUtil_FindCaseless(haystack, "WORLD"), haystack + 6);
   EXPECT_EQ(StrUtil_FindCaseless(haystack, ""), haystack);
   // A null needle behaves like an empty one and matches at the start.
   EXPECT_EQ(StrUtil_FindCaseless(haystack, NULL), haystack);
   EXPECT_EQ(StrUtil_FindCaseless("", "a"), nullptr);
   EXPECT_EQ(StrUtil_FindCaseless(haystack, "xyz"), nullptr);

   EXPECT_TRUE(StrUtil_AllAscii("plain"));
   EXPECT_FALSE(StrUtil_AllAscii("caf\xC3\xA9"));
   // The newline counts towards its line: "cdef" and its line end make 5. The last line, without
   // one, counts only its characters, as in the "bcd" case.
   EXPECT_EQ(StrUtil_MaxLineLength("ab\ncdef\ng", 9), 5u);
   EXPECT_EQ(StrUtil_MaxLineLength("abc", 0), 0u);
   EXPECT_EQ(StrUtil_MaxLineLength("a\nbcd", 5), 3u);
   EXPECT_EQ(TakeCString(StrUtil_TrimmedCopy(" \t x y \n")), "x y");
   EXPECT_EQ(TakeCString(StrUtil_TrimmedCopy("   ")), "");
   // Matching runs from the left and resumes after each match, so the first two letters are
   // replaced and the third is left over.
   EXPECT_EQ(TakeCString(StrUtil_ReplaceEvery("aaa", "aa", "b")), "ba");
   EXPECT_EQ(TakeCString(StrUtil_ReplaceEvery("a.b.c", ".", "::")), "a::b::c");
}

TEST(StrUtilText, Cuts)
{
   // A writable array, since the cut is made in the buffer. The part after the last delimiter is
   // returned and the variable keeps the part before it.
   char text[] = "dir/name";
   char *rest = text;
   EXPECT_STREQ(StrUtil_CutAtLast(&rest, '/'), "name");
   EXPECT_STREQ(rest, "dir");

   char plain[] = "file";
   rest = plain;
   // Without a delimiter the whole text is returned and the variable becomes null.
   EXPECT_STREQ(StrUtil_CutAtLast(&rest, '/'), "file");
   EXPECT_EQ(rest, nullptr);

   char pairs[] = "k=v=w";
   rest = pairs;
   // Here the part before the delimiter is returned and the variable moves on to what follows.
   // Once it is null, further calls return null, so the function can drive a loop.
   EXPECT_STREQ(StrUtil_CutAtFirst(&rest, '='), "k");
   EXPECT_STREQ(rest, "v=w");
   EXPECT_STREQ(StrUtil_CutAtFirst(&rest, ';'), "v=w");
   EXPECT_EQ(rest, nullptr);
   EXPECT_EQ(StrUtil_CutAtFirst(&rest, ';'), nullptr);
}

TEST(StrUtilLists, ContainsAppendRemove)
{
   EXPECT_TRUE(StrUtil_ListContains("a;bb;c", ';', "bb"));
   // Only whole items match; "b" is just a part of "bb".
   EXPECT_FALSE(StrUtil_ListContains("a;bb;c", ';', "b"));
   EXPECT_FALSE(StrUtil_ListContains(NULL, ';', "a"));
   EXPECT_TRUE(StrUtil_ListContainsCaseless("a;BB;c", ';', "bb"));
   // A null list counts as empty, so no delimiter is put before the first item.
   EXPECT_EQ(TakeCString(StrUtil_ListAppend(NULL, ';', "a")), "a");
   EXPECT_EQ(TakeCString(StrUtil_ListAppend("a", ';', "b")), "a;b");

   struct {
      const char *list;
      const char *after;
   } cases[] = {{"a;b;c", "a;c"}, {"a;b", "a"}, {"b", ""}, {"b;a", "a"}, {"a;c", "a;c"}};
   // Removal edits the list in place, so each literal is copied into a writable buffer first. The
   // rows cover an item in the middle, at the end, alone, at the front and absent; one delimiter
   // has to go along with the item wherever there is one.
   for (const auto &c : cases) {
      char list[16];
      strcpy(list, c.list);
      StrUtil_ListRemove(list, ';', "b");
      EXPECT_STREQ(list, c.after) << c.list;
   }
   char mixed[] = "A;B;C";
   StrUtil_ListRemoveCaseless(mixed, ';', "b");
   EXPECT_STREQ(mixed, "A;C");
   // A null list is accepted; the check is that the call returns.
   StrUtil_ListRemove(NULL, ';', "b");
}

TEST(StrUtilAppend, HeapStringsAndDynBufs)
{
   // Starting from null, the first append creates the string, and each call may replace the
   // pointer.
   char *text = NULL;
   StrUtil_AppendInPlace(&text, "ab");
   StrUtil_AppendFormat(&text, "-%d-%s", 3, "c");
   EXPECT_EQ(TakeCString(text), "ab-3-c");

   DynBuf buffer;
   DynBuf_Init(&buffer);
   EXPECT_TRUE(StrUtil_DynBufAppendF(&buffer, "%s", "start"));
   EXPECT_EQ(buffer.size, 5u) << "no NUL counted";
   EXPECT_GE(buffer.allocated, 128u);
   // Longer than the 128 bytes asked of the first allocation, to make the formatted append deal
   // with text that outgrows it: 5 + 1 + 300 = 306.
   std::string longText(300, 'x');
   StrUtil_DynBufAppendFOrDie(&buffer, "/%s", longText.c_str());
   EXPECT_EQ(buffer.size, 306u);
   // Built from data and size, because the terminator is not part of the counted contents.
   EXPECT_EQ(std::string(buffer.data, buffer.size), "start/" + longText);
   DynBuf_Destroy(&buffer);
}

} // namespace
