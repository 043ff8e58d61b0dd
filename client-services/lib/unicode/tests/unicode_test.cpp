/*
 * Unicode strings: the encoding table and its names, allocation from and to
 * encodings, copies, checks and the string operations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/public/unicode.h"
#include "lib/unicode/unicodeEncodingTable.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

using ::testing::HasSubstr;

namespace {

using zv::testing::TakeCString;

// Pins the size of the table and two totals over it, so that a lost or altered record shows up.
TEST(EncodingTable, HoldsTheLibrarysRecords)
{
   size_t usable = 0;
   size_t thirteen = 0;

   ASSERT_EQ(unicodeEncodingTableCount, 325u);
   for (size_t i = 0; i < unicodeEncodingTableCount; i++) {
      usable += unicodeEncodingTable[i].usable;
      thirteen += unicodeEncodingTable[i].encoding == 13;
      // The preferred name is an index into the record's own names and has to lead to an entry
      // that exists.
      ASSERT_NE(unicodeEncodingTable[i].names[unicodeEncodingTable[i].preferredName], nullptr);
   }
   EXPECT_EQ(usable, 77u);
   // Two records carry the value 13, so a record's encoding is not a unique key; ISO-8859-6 and
   // ASMO-708 both look up to 13 below.
   EXPECT_EQ(thirteen, 2u);
}

TEST(EncodingNames, PreferredNamesAndCodePages)
{
   struct {
      UnicodeEncoding value;
      const char *name;
   } cases[] = {{0, "UTF-8"},       {1, "UTF-16LE"},      {7, "ASCII"},
                {13, "ISO-8859-6"}, {35, "windows-1252"}, {323, "ibm-874"}};
   for (const auto &c : cases) {
      EXPECT_STREQ(Unicode_EncodingEnumToName(c.value), c.name);
   }
   // The default is a symbolic value that resolves to a real encoding before its name is taken.
   EXPECT_STREQ(Unicode_EncodingEnumToName(UNICODE_ENCODING_DEFAULT), "UTF-8");
   EXPECT_EQ(Unicode_GetCurrentEncoding(), UNICODE_ENCODING_UTF8);
}

// Names match whatever their case and punctuation (utf8, UTF_8), and a windows- prefix with a
// number is also read as a code page: 20127 gives ASCII and 28591 gives ISO-8859-1. The number has
// to be digits throughout, so windows-12x is unknown.
TEST(EncodingNames, LookUpExactNormalisedAndByCodePage)
{
   struct {
      const char *name;
      UnicodeEncoding value;
   } cases[] = {
      {"UTF-8", 0},
      {"utf8", 0},
      {"UTF_8", 0},
      {"windows-1252", 35},
      {"Windows-20127", 7},
      {"US-ASCII", 7},
      {"ASMO-708", 13},
      {"windows-28591", 8},
      {"latin1", 8},
      {"windows-12x", UNICODE_ENCODING_UNKNOWN},
      {"no-such-set", UNICODE_ENCODING_UNKNOWN},
      {"KOI8-R", UNICODE_ENCODING_UNKNOWN}, // known but not usable
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Unicode_EncodingNameToEnum(c.name), c.value) << c.name;
   }
   // Lookups must still work after the cache has been freed.
   UnicodeIANACacheFree();
   EXPECT_EQ(Unicode_EncodingNameToEnum("utf8"), 0);
   EXPECT_TRUE(Unicode_IsEncodingValid(323));
   EXPECT_FALSE(Unicode_IsEncodingValid(324));
}

TEST(EncodingNames, UnknownValueIsFatal)
{
   // The fatal path ends the process, so it runs in a child whose exit code and output are then
   // examined.
   ChildOutcome outcome = RunInChild([] { Unicode_EncodingEnumToName(400); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("Unicode_EncodingEnumToName: Unknown encoding 400."));
   EXPECT_THAT(outcome.output, HasSubstr("NOT_REACHED lib/unicode/unicodeEncoding:"));
}

TEST(UnicodeAlloc, ReadsForeignTextAndPanicsOnInvalidInput)
{
   const char utf16[] = {'h', 0, 'i', 0, 0, 0};
   // A length of -1 means up to the terminator, here two zero bytes on a unit boundary. The zero
   // that is the high byte of the h must not end the text.
   EXPECT_EQ(TakeCString(Unicode_AllocWithLength(utf16, -1, UNICODE_ENCODING_UTF16_LE)), "hi");
   EXPECT_EQ(TakeCString(Unicode_AllocWithLength("\xE9t\xE9", 3, UNICODE_ENCODING_ISO_8859_1)),
             "\xC3\xA9t\xC3\xA9");
   EXPECT_EQ(Unicode_AllocWithLength(NULL, 3, UNICODE_ENCODING_UTF8), nullptr);

   // Encoding 0 is UTF-8, and C3 needs a continuation byte where 28 follows. In the message C3 is
   // escaped while 28 is printable and appears as an opening parenthesis.
   ChildOutcome outcome = RunInChild([] { Unicode_AllocWithLength("\xC3\x28", 2, 0); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output,
               HasSubstr("Panic: Unicode_AllocWithLength: Couldn't convert invalid buffer "
                         "[\\xC3(] from UTF-8 to Unicode.\n"));
}

TEST(UnicodeOut, ConvertsOutOrFails)
{
   size_t n = 0;
   char *bytes = (char *)Unicode_GetAllocBytes("h\xC3\xA9", UNICODE_ENCODING_UTF16_LE, -1, &n);
   ASSERT_NE(bytes, nullptr);
   // The count leaves out the terminator, but the two zero bytes are there, which is why 6 bytes
   // are read below.
   EXPECT_EQ(n, 4u);
   EXPECT_EQ(std::string(bytes, 6), std::string("h\0\xE9\0\0\0", 6));
   free(bytes);

   EXPECT_EQ(Unicode_ConvertToEncoding("\xC3\xA9", UNICODE_ENCODING_US_ASCII), nullptr);
   // windows-1252 does have this character, but its conversion needs ICU, which nothing in these
   // tests switches on.
   EXPECT_FALSE(Unicode_CanConvertToEncoding("\xC3\xA9", UNICODE_ENCODING_WINDOWS_1252));
   EXPECT_TRUE(Unicode_CanConvertToEncoding(NULL, UNICODE_ENCODING_US_ASCII));

   // The a converts and the second entry does not; one failure refuses the whole list.
   char *list[] = {(char *)"a", (char *)"\xC3\xA9", NULL};
   EXPECT_EQ(Unicode_ConvertListToEncoding(list, -1, UNICODE_ENCODING_US_ASCII), nullptr);
}

TEST(UnicodeCopyBytes, NeverSplitsACharacter)
{
   char buffer[8];
   // Starts at a value that none of the calls can yield, so a count that is never written would be
   // noticed.
   size_t copied = 99;

   // Of 3 bytes one is kept for the terminator. The other two would hold the a and half of the
   // next character, so only the a is copied.
   EXPECT_FALSE(Unicode_CopyBytes(buffer, "a\xC3\xA9", 3, &copied, UNICODE_ENCODING_UTF8));
   EXPECT_STREQ(buffer, "a");
   EXPECT_EQ(copied, 1u);

   EXPECT_TRUE(Unicode_CopyBytes(buffer, "abc", 4, &copied, UNICODE_ENCODING_US_ASCII));
   EXPECT_FALSE(Unicode_CopyBytes(buffer, "\xC3\xA9", 8, &copied, UNICODE_ENCODING_US_ASCII));
   EXPECT_EQ(copied, 0u);

   // U+1F600 is a surrogate pair: with room for one unit only the high half would fit.
   EXPECT_FALSE(
      Unicode_CopyBytes(buffer, "a\xF0\x9F\x98\x80", 6, &copied, UNICODE_ENCODING_UTF16_LE));
   // 6 bytes less the 2 of the terminator leave room for the a and D83D; the lone high half is
   // dropped, leaving 2 bytes.
   EXPECT_EQ(copied, 2u);
}

TEST(UnicodeOperations, SubstrFindCompareReplace)
{
   // The literal is split because b and c are hex digits and would otherwise be taken into the
   // \xAC escape.
   const char *five = "a\xC3\xA9\xE2\x82\xAC"
                      "bc"; // a é € b c
   // Starts and lengths count code points, not bytes, and a negative length runs to the end.
   EXPECT_EQ(TakeCString(Unicode_Substr(five, 1, -1)), "\xC3\xA9\xE2\x82\xAC"
                                                       "bc");
   EXPECT_EQ(TakeCString(Unicode_Substr(five, 10, 2)), "");
   EXPECT_EQ(Unicode_LengthInCodePoints(five), 5);

   EXPECT_EQ(Unicode_FindSubstrInRange("a/b/c", 0, -1, "/", 0, -1), 1);
   EXPECT_EQ(Unicode_FindLastSubstrInRange("a/b/c", 0, -1, "/", 0, -1), 3);
   // The answer is a position in the whole string, not one relative to where the search began.
   EXPECT_EQ(Unicode_FindSubstrInRange("a/b/c", 2, -1, "/", 0, -1), 3);
   EXPECT_EQ(Unicode_FindSubstrInRange("abc", 0, -1, "x", 0, -1), -1);
   // An empty search string is found at once, at the start of the range.
   EXPECT_EQ(Unicode_FindSubstrInRange("abc", 2, -1, "", 0, 0), 2);

   EXPECT_EQ(Unicode_CompareRange("Hello", 0, -1, "HELLO", 0, -1, TRUE), 0);
   EXPECT_EQ(Unicode_CompareRange("Hello", 0, -1, "HELLO", 0, -1, FALSE), 1);
   // The final and the capital sigma differ in their bytes but fold to the same unit.
   EXPECT_EQ(Unicode_CompareRange("\xCF\x82", 0, -1, "\xCE\xA3", 0, -1, TRUE), 0); // ς Σ
   EXPECT_EQ(Unicode_CompareRange("ab", 0, -1, "abc", 0, -1, FALSE), -1);

   // A start of -1 is the end of the string, so replacing nothing there appends.
   EXPECT_EQ(TakeCString(Unicode_ReplaceRange("dir", -1, 0, "/", 0, -1)), "dir/");
   // One code point is replaced, which is two bytes here.
   EXPECT_EQ(TakeCString(Unicode_ReplaceRange("a\xC3\xA9"
                                              "c",
                                              1, 1, "e", 0, -1)),
             "aec");
   EXPECT_EQ(TakeCString(Unicode_Join("a", "/", "b", NULL)), "a/b");
   // A NULL first string gives NULL; after the first string, a NULL ends the list.
   EXPECT_EQ(Unicode_Join(NULL, "x", NULL), nullptr);
   EXPECT_EQ(TakeCString(Unicode_Format("%s-%d", "x", 7)), "x-7");
}

// A length of PTRDIFF_MAX means "to the end" like any other length past it.
TEST(UnicodeOperations, RangesUpToTheLargestLengthAreClamped)
{
   // A start of 1 plus this length does not fit in ptrdiff_t, so the clamp cannot rely on their
   // sum.
   const ptrdiff_t most = PTRDIFF_MAX;

   EXPECT_EQ(TakeCString(Unicode_Substr("ab", 1, most)), "b");
   EXPECT_EQ(TakeCString(Unicode_Substr("ab", most, most)), "");
   // From index 1 the search string x/ is just the slash, which stands at 1 in a/b/c.
   EXPECT_EQ(Unicode_FindSubstrInRange("a/b/c", 1, most, "x/", 1, most), 1);
   EXPECT_EQ(Unicode_FindLastSubstrInRange("a/b/c", 1, most, "/", 0, most), 3);
   EXPECT_EQ(Unicode_CompareRange("xab", 1, most, "ab", 0, most, FALSE), 0);
   EXPECT_EQ(TakeCString(Unicode_ReplaceRange("abc", 1, most, "xyz", 1, most)), "ayz");
}

TEST(UnicodeOperations, InvalidInputIsFatal)
{
   ChildOutcome outcome = RunInChild([] { free(Unicode_Substr("\xFF", 0, 1)); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("Unicode_Substr: invalid UTF8 string @ "));
}

TEST(UnicodeChecks, ValidityLengthsAndEscapes)
{
   EXPECT_TRUE(Unicode_IsBufferValid("abc", -1, UNICODE_ENCODING_US_ASCII));
   EXPECT_FALSE(Unicode_IsBufferValid("\x80", -1, UNICODE_ENCODING_US_ASCII));
   EXPECT_FALSE(Unicode_IsBufferValid("\xC3", 1, UNICODE_ENCODING_UTF8));
   // These two bytes are DC00, a low surrogate with no high one before it.
   EXPECT_FALSE(Unicode_IsBufferValid("\x00\xDC", 2, UNICODE_ENCODING_UTF16_LE));
   EXPECT_TRUE(Unicode_IsBufferValid(NULL, 5, UNICODE_ENCODING_UTF16_LE));

   const char utf32[] = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0, 0, 0};
   // Each letter has three zero bytes of its own; only four zeros that form one whole unit end the
   // text.
   EXPECT_EQ(Unicode_LengthInBytes(utf32, UNICODE_ENCODING_UTF32_LE), 8u);
   // The backslash is escaped too, so that one in the result always begins an escape.
   EXPECT_EQ(TakeCString(Unicode_EscapeBuffer("a\\\n\xFF", -1, UNICODE_ENCODING_UTF8)),
             "a\\x5C\\x0A\\xFF");
   // An estimate with slack: (2 steps + 10) * 2 bytes = 24. For UTF-8 the size is exact, 2 + 1.
   EXPECT_EQ(Unicode_BytesRequired("ab", UNICODE_ENCODING_UTF16_LE), 24u);
   EXPECT_EQ(Unicode_BytesRequired("ab", UNICODE_ENCODING_UTF8), 3u);
   // Four digits follow a small u and eight a capital U; any other character after a backslash
   // stands for itself.
   EXPECT_EQ(TakeCString(UnicodeAllocUnescaped("x\\u00e9\\U0001F600\\q", TRUE)),
             "x\xC3\xA9\xF0\x9F\x98\x80q");
}

TEST(UnicodeUnescape, SurrogatePairsBecomeOneCharacter)
{
   const char *grinning = "\xF0\x9F\x98\x80"; // U+1F600
   // The halves of a pair may be written in either width, even mixed, and have to give the same
   // bytes as the single eight-digit escape.
   for (const char *escaped : {"\\uD83D\\uDE00", "\\ud83d\\ude00", "\\U0000D83D\\U0000DE00",
                               "\\uD83D\\U0000DE00", "\\U0001F600"}) {
      std::string text = TakeCString(UnicodeAllocUnescaped(escaped, TRUE));
      EXPECT_EQ(text, grinning) << escaped;
      EXPECT_TRUE(Unicode_IsStringValidUTF8(text.c_str())) << escaped;
   }
   EXPECT_EQ(TakeCString(UnicodeAllocUnescaped("a\\uD83D\\uDE00b", TRUE)),
             std::string("a") + grinning + "b");
}

// Malformed input is fatal, a surrogate that has no partner and an 8-bit byte after a
// backslash included: neither can become UTF-8.
TEST(UnicodeUnescape, LoneSurrogatesAndEightBitBytesAreFatal)
{
   // A lone high half, a lone low half, a high half before ordinary text, a pair in the wrong
   // order, a lone half in the long form, and a backslash before a byte above 0x7F.
   for (const char *escaped :
        {"\\uD800", "\\uDC00x", "x\\uD83Dy", "\\uDE00\\uD83D", "\\U0000DFFF", "\\\xC3\xA9"}) {
      ChildOutcome outcome = RunInChild([escaped] { free(UnicodeAllocUnescaped(escaped, TRUE)); });
      EXPECT_EQ(outcome.exitCode, 1) << escaped;
      EXPECT_THAT(outcome.output, HasSubstr("VERIFY lib/unicode/unicodeConvert:")) << escaped;
   }
}

} // namespace
