/*
 * UTF-32 to UTF-8 conversion: encoding lengths, the two modes' handling of
 * surrogates and out-of-range values, and a target that runs out.
 */
#include <string>

#include <gtest/gtest.h>

#include "lib/string/convertUtf.h"

namespace {

// The returned code, the bytes written and the number of code points read by one call.
struct Converted {
   UnicodeConvertResult result;
   std::string text;
   size_t consumed;
};

// Gives the converter a target of exactly targetSize bytes and derives both counts from how far it
// moved the two pointers.
Converted
Convert(std::u32string source, size_t targetSize, UnicodeConvertFlags flags)
{
   std::string target(targetSize, '\0');
   const uint32_t *start = reinterpret_cast<const uint32_t *>(source.data());
   const uint32_t *cursor = start;
   uint8_t *out = reinterpret_cast<uint8_t *>(target.data());
   UnicodeConvertResult result =
      ConvertUtf32ToUtf8(&cursor, start + source.size(), &out, out + targetSize, flags);
   target.resize(static_cast<size_t>(out - reinterpret_cast<uint8_t *>(target.data())));
   return {result, target, static_cast<size_t>(cursor - start)};
}

TEST(ConvertUtf32ToUtf8, EncodesEveryLength)
{
   // Four code points are consumed for 1 + 2 + 3 + 4 = 10 bytes of output.
   Converted c = Convert(U"a\u00E9\u20AC\U0001F600", 16, UNICODE_CONVERT_STRICT);
   EXPECT_EQ(c.result, UNICODE_CONVERT_OK);
   EXPECT_EQ(c.text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
   EXPECT_EQ(c.consumed, 4u);
   // The target is exactly as long as the character; a target that is merely full at the end still
   // holds the whole result.
   EXPECT_EQ(Convert(U"\U0010FFFF", 4, UNICODE_CONVERT_STRICT).text, "\xF4\x8F\xBF\xBF");
}

TEST(ConvertUtf32ToUtf8, SurrogatesStopStrictAndPassLenient)
{
   std::u32string withSurrogate = {U'x', 0xDC00, U'y'};
   Converted strict = Convert(withSurrogate, 16, UNICODE_CONVERT_STRICT);
   EXPECT_EQ(strict.result, UNICODE_CONVERT_SOURCE_ILLEGAL);
   EXPECT_EQ(strict.text, "x");
   EXPECT_EQ(strict.consumed, 1u);

   // This converter encodes the surrogate DC00 as the three bytes ED B0 80 and returns OK, whereas
   // the lenient ConvertUtf32ToUtf16 puts U+FFFD in its place.
   Converted lenient = Convert(withSurrogate, 16, UNICODE_CONVERT_LENIENT);
   EXPECT_EQ(lenient.result, UNICODE_CONVERT_OK);
   EXPECT_EQ(lenient.text, "x\xED\xB0\x80y");
}

TEST(ConvertUtf32ToUtf8, OutOfRangeBecomesReplacementCharacter)
{
   std::u32string tooLarge = {0x110000, U'z'};
   // 0x110000 becomes EF BF BD, which is U+FFFD, and the z after it is still converted, but the
   // code stays illegal.
   Converted c = Convert(tooLarge, 16, UNICODE_CONVERT_LENIENT);
   EXPECT_EQ(c.result, UNICODE_CONVERT_SOURCE_ILLEGAL);
   EXPECT_EQ(c.text, "\xEF\xBF\xBDz");
}

TEST(ConvertUtf32ToUtf8, StopsBeforeACharacterThatDoesNotFit)
{
   // After the a 2 bytes are free and the euro sign needs 3. The b would fit but is not tried, so
   // the output is always a prefix of the text.
   Converted c = Convert(U"a\u20ACb", 3, UNICODE_CONVERT_LENIENT);
   EXPECT_EQ(c.result, UNICODE_CONVERT_TARGET_EXHAUSTED);
   EXPECT_EQ(c.text, "a");
   EXPECT_EQ(c.consumed, 1u);
}

} // namespace
