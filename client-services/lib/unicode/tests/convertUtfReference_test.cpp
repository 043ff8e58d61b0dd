/*
 * The reference converters between UTF-8, UTF-16 and UTF-32: round trips
 * over every kind of character, and the illegal, truncated and too-long
 * inputs in both modes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/string/convertUtf.h"

namespace {

/* Every length class of UTF-8 and both UTF-16 forms, with the edges of each. */
const std::u32string kSample = U"a\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\uFFFF"
                               U"\U00010000\U0001F600\U0010FFFF";

// What one conversion left behind: the code it returned, the elements it wrote and how many source
// elements it moved past.
template <typename To> struct Result {
   UnicodeConvertResult result;
   std::vector<To> out;
   size_t consumed;
};

// Runs one converter over a whole vector. The converters take the addresses of a source and a
// target pointer and advance both, so afterwards the distance each one moved gives the consumed
// count and the output length. To is named by the caller, since it cannot be deduced from the
// arguments; From and Fn are.
template <typename To, typename From, typename Fn>
Result<To>
Apply(Fn convert, const std::vector<From> &source, size_t room, UnicodeConvertFlags flags)
{
   // One element more than the converter is told about: the end passed below is data() + room, so
   // the last element is never offered to it.
   std::vector<To> target(room + 1);
   const From *start = source.data();
   const From *cursor = start;
   To *out = target.data();
   UnicodeConvertResult result =
      convert(&cursor, start + source.size(), &out, target.data() + room, flags);
   // Cuts the vector to what was written, so that comparing it also checks the output length, not
   // just a prefix.
   target.resize(static_cast<size_t>(out - target.data()));
   return {result, target, static_cast<size_t>(cursor - start)};
}

// The converters work on uint32_t pointers, so the char32_t literals are copied element by element
// into that type.
std::vector<uint32_t>
Utf32(const std::u32string &text)
{
   return std::vector<uint32_t>(text.begin(), text.end());
}

// Copies code units, not characters: a character above U+FFFF arrives as its two surrogates.
std::vector<uint16_t>
Utf16(const std::u16string &text)
{
   return std::vector<uint16_t>(text.begin(), text.end());
}

// Bytes from 0x80 up may be negative as char; the conversion to uint8_t turns them into their
// values from 0x80 to 0xFF.
std::vector<uint8_t>
Utf8(const std::string &text)
{
   return std::vector<uint8_t>(text.begin(), text.end());
}

// A chain in which each step reads the previous step's output: UTF-32 to UTF-16 to UTF-8, back to
// UTF-16 and to UTF-32, then UTF-8 straight to UTF-32. The first results are compared with
// literals, so two converters that err in opposite ways cannot cancel out. ASSERT stops the chain
// where a later step would run on bad input.
TEST(ConvertUtfReference, RoundTripsThroughEveryForm)
{
   std::vector<uint32_t> utf32 = Utf32(kSample);
   // The 12 characters of the sample need 15 units of UTF-16 and 33 bytes of UTF-8, so a room of
   // 64 never runs out.
   auto toUtf16 = Apply<uint16_t>(ConvertUtf32ToUtf16, utf32, 64, UNICODE_CONVERT_STRICT);
   ASSERT_EQ(toUtf16.result, UNICODE_CONVERT_OK);
   EXPECT_EQ(toUtf16.out, Utf16(u"a\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\uFFFF"
                                u"\U00010000\U0001F600\U0010FFFF"));

   auto toUtf8 = Apply<uint8_t>(ConvertUtf16ToUtf8, toUtf16.out, 64, UNICODE_CONVERT_STRICT);
   ASSERT_EQ(toUtf8.result, UNICODE_CONVERT_OK);
   const std::string expected8 = "a\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
                                 "\xEF\xBF\xBD\xEF\xBF\xBF\xF0\x90\x80\x80\xF0\x9F\x98\x80"
                                 "\xF4\x8F\xBF\xBF";
   EXPECT_EQ(toUtf8.out, Utf8(expected8));

   auto back16 = Apply<uint16_t>(ConvertUtf8ToUtf16, toUtf8.out, 64, UNICODE_CONVERT_STRICT);
   ASSERT_EQ(back16.result, UNICODE_CONVERT_OK);
   EXPECT_EQ(back16.out, toUtf16.out);

   auto back32 = Apply<uint32_t>(ConvertUtf16ToUtf32, back16.out, 64, UNICODE_CONVERT_STRICT);
   ASSERT_EQ(back32.result, UNICODE_CONVERT_OK);
   EXPECT_EQ(back32.out, utf32);

   auto direct32 = Apply<uint32_t>(ConvertUtf8ToUtf32, toUtf8.out, 64, UNICODE_CONVERT_STRICT);
   ASSERT_EQ(direct32.result, UNICODE_CONVERT_OK);
   EXPECT_EQ(direct32.out, utf32);
   EXPECT_EQ(direct32.consumed, expected8.size());
}

// Strict mode stops in front of the bad sequence; lenient mode replaces it and goes on to the end,
// but still returns the illegal code.
TEST(ConvertUtfReference, IllegalUtf8)
{
   const std::string cases[] = {
      "\x80",             // stray continuation byte
      "\xC0\xAF",         // overlong two bytes
      "\xC1\xBF",         // overlong
      "\xE0\x80\xAF",     // overlong three bytes
      "\xED\xA0\x80",     // a surrogate
      "\xF0\x8F\xBF\xBF", // overlong four bytes
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xF5\x80\x80\x80", // lead byte out of range
      "\xC3\x28",         // continuation byte missing
      "\xF8\x88\x80\x80\x80",
   };
   for (const std::string &bad : cases) {
      // The x and y around the bad bytes show where a converter stopped and whether it found its
      // way back to good text.
      std::vector<uint8_t> source = Utf8("x" + bad + "y");
      auto strict = Apply<uint32_t>(ConvertUtf8ToUtf32, source, 16, UNICODE_CONVERT_STRICT);
      EXPECT_EQ(strict.result, UNICODE_CONVERT_SOURCE_ILLEGAL) << bad;
      EXPECT_EQ(strict.consumed, 1u) << "stops at the bad sequence";
      EXPECT_EQ(strict.out, std::vector<uint32_t>({'x'}));

      auto lenient = Apply<uint16_t>(ConvertUtf8ToUtf16, source, 16, UNICODE_CONVERT_LENIENT);
      EXPECT_EQ(lenient.result, UNICODE_CONVERT_SOURCE_ILLEGAL) << bad;
      // Having read everything does not turn the result into OK: a lenient caller learns of the
      // replacements only from the returned code.
      EXPECT_EQ(lenient.consumed, source.size()) << bad;
      // How many replacement characters one bad sequence yields is left open, so only the first,
      // second and last units are checked. The size is asserted first because out[1] is read
      // below.
      ASSERT_GE(lenient.out.size(), 3u);
      EXPECT_EQ(lenient.out.front(), 'x');
      EXPECT_EQ(lenient.out[1], 0xFFFD);
      EXPECT_EQ(lenient.out.back(), 'y');
   }
}

// Running out of source or target is not an error in the text. In both cases the source pointer
// stays at the start of the unfinished character, so a caller can supply more and resume there.
TEST(ConvertUtfReference, TruncatedInputAndFullTargets)
{
   /* A sequence cut off by the end of the source. */
   for (const std::string &cut : {std::string("a\xE2\x82"), std::string("a\xF0\x9F\x98")}) {
      // Even in lenient mode a cut-off sequence is reported as exhausted and not replaced, as its
      // remaining bytes may still follow. For a, E2, 82 only the a is consumed.
      auto r = Apply<uint32_t>(ConvertUtf8ToUtf32, Utf8(cut), 8, UNICODE_CONVERT_LENIENT);
      EXPECT_EQ(r.result, UNICODE_CONVERT_SOURCE_EXHAUSTED);
      EXPECT_EQ(r.consumed, 1u);
   }
   // A high surrogate at the very end is treated the same way: its low half may be in the next
   // piece.
   auto high = Apply<uint8_t>(ConvertUtf16ToUtf8, std::vector<uint16_t>{'a', 0xD83D}, 8,
                              UNICODE_CONVERT_STRICT);
   EXPECT_EQ(high.result, UNICODE_CONVERT_SOURCE_EXHAUSTED);
   EXPECT_EQ(high.consumed, 1u);

   /* No room for a surrogate pair: the source stays at the character. */
   auto pair =
      Apply<uint16_t>(ConvertUtf32ToUtf16, Utf32(U"a\U0001F600"), 2, UNICODE_CONVERT_STRICT);
   // With room for 2 units the a takes one and the pair needs two. No lone high half is written
   // into the free unit.
   EXPECT_EQ(pair.result, UNICODE_CONVERT_TARGET_EXHAUSTED);
   EXPECT_EQ(pair.consumed, 1u);
   EXPECT_EQ(pair.out.size(), 1u);
   // The a leaves 2 of 3 bytes free and the euro sign needs 3 (E2 82 AC), so none of them is
   // written.
   auto euro = Apply<uint8_t>(ConvertUtf16ToUtf8, Utf16(u"a\u20AC"), 3, UNICODE_CONVERT_STRICT);
   EXPECT_EQ(euro.result, UNICODE_CONVERT_TARGET_EXHAUSTED);
   EXPECT_EQ(euro.out, Utf8("a"));
   // One element of room is used up by the a; the b is then refused although it is perfectly
   // legal.
   auto none = Apply<uint32_t>(ConvertUtf16ToUtf32, Utf16(u"ab"), 1, UNICODE_CONVERT_STRICT);
   EXPECT_EQ(none.result, UNICODE_CONVERT_TARGET_EXHAUSTED);
   EXPECT_EQ(none.consumed, 1u);
}

TEST(ConvertUtfReference, IllegalUtf16AndUtf32)
{
   // A low surrogate on its own, a high one followed by an ordinary character, and a high one
   // followed by another high one.
   struct {
      std::vector<uint16_t> source;
   } utf16Cases[] = {{{'a', 0xDC00, 'b'}}, {{'a', 0xD800, 'b'}}, {{'a', 0xD800, 0xD800, 'b'}}};
   for (const auto &c : utf16Cases) {
      auto strict = Apply<uint32_t>(ConvertUtf16ToUtf32, c.source, 8, UNICODE_CONVERT_STRICT);
      EXPECT_EQ(strict.result, UNICODE_CONVERT_SOURCE_ILLEGAL);
      EXPECT_EQ(strict.consumed, 1u);
      // The lenient pass goes to UTF-8 and pins only the two ends of the output, leaving open what
      // stands in for the bad units.
      auto lenient = Apply<uint8_t>(ConvertUtf16ToUtf8, c.source, 16, UNICODE_CONVERT_LENIENT);
      EXPECT_EQ(lenient.result, UNICODE_CONVERT_SOURCE_ILLEGAL);
      EXPECT_EQ(lenient.consumed, c.source.size());
      EXPECT_EQ(lenient.out.front(), 'a');
      EXPECT_EQ(lenient.out.back(), 'b');
   }

   // Both ends of the surrogate range, the first value above U+10FFFF and the largest 32-bit
   // value.
   for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
      std::vector<uint32_t> source = {'a', bad, 'b'};
      auto strict = Apply<uint16_t>(ConvertUtf32ToUtf16, source, 8, UNICODE_CONVERT_STRICT);
      EXPECT_EQ(strict.result, UNICODE_CONVERT_SOURCE_ILLEGAL) << bad;
      EXPECT_EQ(strict.consumed, 1u);
      auto lenient = Apply<uint16_t>(ConvertUtf32ToUtf16, source, 8, UNICODE_CONVERT_LENIENT);
      EXPECT_EQ(lenient.result, UNICODE_CONVERT_SOURCE_ILLEGAL);
      // In UTF-32 each element is a whole character, so one bad element gives exactly one U+FFFD
      // and the output can be compared in full.
      EXPECT_EQ(lenient.out, std::vector<uint16_t>({'a', 0xFFFD, 'b'}));
   }
}

// Legal and illegal neighbours sit side by side: E0 A0 80 is the smallest three-byte form and E0
// 9F BF just below it is overlong; F4 8F BF BF is U+10FFFF and F4 90 80 80 the value after it.
TEST(ConvertUtfReference, LegalSequences)
{
   struct {
      std::string bytes;
      bool legal;
   } cases[] = {
      {"a", true},
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82\x28", false},
      {"\x80", false},
   };
   for (const auto &c : cases) {
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(c.bytes.data());
      // This form is told the length of the sequence, the next one only where the source ends;
      // when the bytes are exactly one sequence both must agree.
      EXPECT_EQ(IsLegalUtf8(bytes, static_cast<int>(c.bytes.size())), c.legal) << c.bytes;
      EXPECT_EQ(IsLegalUtf8Sequence(bytes, bytes + c.bytes.size()), c.legal) << c.bytes;
   }
   const uint8_t euro[] = {0xE2, 0x82, 0xAC};
   // The lead byte E2 asks for three bytes and only two lie before the end.
   EXPECT_FALSE(IsLegalUtf8Sequence(euro, euro + 2)) << "runs past the end";
   EXPECT_FALSE(IsLegalUtf8(euro, 0));
   // No UTF-8 character has 0 or 5 bytes. The array holds three, so a length of 5 has to be
   // refused without reading that far.
   EXPECT_FALSE(IsLegalUtf8(euro, 5));
}

} // namespace
