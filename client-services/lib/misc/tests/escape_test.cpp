/*
 * Escapes: hex round trips, bytes left alone, shell quoting read back by a
 * real shell, and the small escapers.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/public/escape.h"
#include "testing/ChildProcess.h"
#include "testing/TakeCString.h"

namespace {

using zv::testing::TakeCString;

// The flag table is indexed by byte value. The escape byte is flagged too, since a plain '|' in
// the input could otherwise be read as the start of an escape when decoding.
TEST(EscapeHex, EncodesFlaggedBytesAndDecodesThemBack)
{
   int flags[256] = {0};
   flags[static_cast<unsigned char>('|')] = 1;
   flags[static_cast<unsigned char>('\n')] = 1;
   flags[0xE9] = 1;
   const char input[] = "a|b\nc\xE9";
   size_t length = 0;
   char *encoded = Escape_Encode('|', flags, input, strlen(input), &length);
   ASSERT_NE(encoded, nullptr);
   // Each flagged byte becomes the escape byte and two uppercase hex digits: '|' is 7C, the
   // newline 0A, and 0xE9 stays E9.
   EXPECT_STREQ(encoded, "a|7Cb|0Ac|E9");
   EXPECT_EQ(length, strlen(encoded));

   size_t decodedLength = 0;
   char *decoded = Escape_Decode('|', encoded, length, &decodedLength);
   EXPECT_STREQ(decoded, input);
   EXPECT_EQ(decodedLength, strlen(input));
   free(decoded);
   free(encoded);

   EXPECT_EQ(TakeCString(Escape_EncodeWithString("\\x", flags, "|", 1, NULL)), "\\x7C");
}

// Any byte can be the escape byte, NUL included: the counted text keeps it.
TEST(EscapeHex, NulEscapeByteRoundTrips)
{
   int flags[256] = {0};
   flags[0] = 1;
   flags[static_cast<unsigned char>('\n')] = 1;
   // The explicit count keeps the NUL inside the text; without it the string would end after "a".
   const std::string input("a\0b\nc", 5);
   size_t length = 0;
   char *encoded = Escape_Encode('\0', flags, input.data(), input.size(), &length);
   ASSERT_NE(encoded, nullptr);
   // The literal is split after each \0 because the digits that follow would otherwise be read as
   // part of the octal escape.
   EXPECT_EQ(std::string(encoded, length), std::string("a\0"
                                                       "00b\0"
                                                       "0Ac",
                                                       9));

   size_t decodedLength = 0;
   char *decoded = Escape_Decode('\0', encoded, length, &decodedLength);
   ASSERT_NE(decoded, nullptr);
   EXPECT_EQ(std::string(decoded, decodedLength), input);
   free(decoded);
   free(encoded);
}

TEST(EscapeHex, BadEscapesStayAsTheyAre)
{
   // "zz" is not hex and the last escape has one digit only, so both are copied unchanged.
   EXPECT_EQ(TakeCString(Escape_Decode('|', "a|zzb|4", 7, NULL)), "a|zzb|4");
   // Hex digits of either case decode, 4a and 4A both giving 'J', and the lone escape byte at the
   // end stays.
   EXPECT_EQ(TakeCString(Escape_Decode('|', "|4a|4A|", 7, NULL)), "JJ|");
   char out[4];
   // Three decoded bytes and the terminator fill the 4 bytes exactly. One more input byte would
   // need 5, so the next call fails and leaves the first byte as it was.
   EXPECT_TRUE(Escape_DecodeToBuffer('#', "#41BC", 5, out, sizeof out));
   EXPECT_STREQ(out, "ABC");
   memset(out, 'q', sizeof out);
   EXPECT_FALSE(Escape_DecodeToBuffer('#', "#41BCD", 6, out, sizeof out));
   EXPECT_EQ(out[0], 'q');
}

TEST(EscapeShellQuote, ShellReadsTheTextBack)
{
   for (std::string input : {std::string("it's"), std::string("''"),
                             std::string("$HOME `x` \\ \"q\""), std::string("")}) {
      size_t length = 0;
      std::string quoted = TakeCString(Escape_ShellQuote(input.data(), input.size(), &length));
      EXPECT_EQ(length, quoted.size());
      // printf '%s' adds no newline, so the output equals the input only if the shell took the
      // quoted text as one literal word.
      auto shell =
         zv::testing::ChildProcess::Start("/bin/sh", {"sh", "-c", "printf '%s' " + quoted});
      ASSERT_TRUE(shell);
      EXPECT_EQ(shell->WaitForExit(), 0);
      EXPECT_EQ(shell->Output(), input) << quoted;
   }
   // A quote cannot stand inside single quotes, so the quoting closes, adds the quote in double
   // quotes and opens again.
   EXPECT_EQ(TakeCString(Escape_ShellQuote("a'b", 3, NULL)), "'a'\"'\"'b'");
}

TEST(EscapeOthers, RegexCommaAndCarriageReturns)
{
   EXPECT_EQ(TakeCString(Escape_RegexChars("a.b*[c]^$\\d", 11, NULL)),
             "a\\.b\\*\\[c\\]\\^\\$\\\\d");
   EXPECT_EQ(TakeCString(Escape_Comma("a,b\\c")), "a\\,b\\\\c");
   EXPECT_EQ(Escape_Comma(NULL), nullptr);
   // Only a CR directly before LF goes: of "\r\r\n" one CR remains, and the lone ones stay.
   EXPECT_EQ(TakeCString(Escape_StripCRBeforeLF("a\r\nb\rc\r\r\n\r", 10, NULL)), "a\nb\rc\r\n\r");
}

TEST(EscapeUnescape, FindAndRemoveEscapes)
{
   const char *text = "a\\,b,c";
   // The comma at index 2 is escaped, so the one at 4 is found. In the doubled case the first
   // backslash escapes the second, which leaves the comma at 3 free.
   EXPECT_EQ(Escape_FindUnescaped('\\', text, ','), text + 4);
   const char *doubled = "a\\\\,b";
   EXPECT_EQ(Escape_FindUnescaped('\\', doubled, ','), doubled + 3);
   EXPECT_EQ(Escape_FindUnescaped('\\', "", ','), nullptr);
   EXPECT_EQ(Escape_FindUnescaped('\\', "a\\,", ','), nullptr);

   // A lone escape character at the end is dropped.
   EXPECT_EQ(TakeCString(Escape_Unescape('\\', "a\\,b\\\\c\\")), "a,b\\c");

   // An octal escape needs three digits: \101 becomes 'A', while \12q and \9 stay as text. The
   // text is an array because it is rewritten in place.
   char c[] = "x\\\\y\\nz\\101\\12q\\9";
   Escape_UnescapeCInPlace(c);
   EXPECT_STREQ(c, "x\\y\nzA\\12q\\9");
}

} // namespace
