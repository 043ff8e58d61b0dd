/*
 * The bounded string functions: cuts at character boundaries, fatal
 * overflows (run in a child, whose log goes to a pipe), allocation forms.
 */
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/str.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

/* Str_Vsnprintf without the format check, for formats that are not printf's. */
int
Unchecked(char *buffer, size_t size, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   int result = Str_Vsnprintf(buffer, size, format, arguments);
   va_end(arguments);
   return result;
}

// The body runs in a child because the overflow ends its process. MatchesRegex must match the
// whole output, so the panic line with its newline has to come last, while the pattern leaves the
// line number open so that the library source can move.
void
ExpectBufferTooSmall(const std::function<void()> &body)
{
   ChildOutcome outcome = RunInChild(body);
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output,
               MatchesRegex(".*\\| Panic: lib/string/str:[0-9]+ Buffer too small\n"));
}

TEST(StrSnprintf, CutsAtCharacterBoundaries)
{
   char buffer[10];
   // Ten characters and a terminator need 11 bytes, so the last one is cut; the nine below fill
   // the buffer exactly.
   EXPECT_EQ(Str_Snprintf(buffer, sizeof buffer, "%s", "0123456789"), -1);
   EXPECT_STREQ(buffer, "012345678");
   EXPECT_EQ(Str_Snprintf(buffer, sizeof buffer, "%s", "012345678"), 9);

   // Two bytes are free before the terminator: the 'a' and the first byte of the three-byte
   // character would fit, but a part of a character is dropped.
   char three[3];
   EXPECT_EQ(Str_Snprintf(three, sizeof three, "a%s", "\xE2\x82\xAC"), -1);
   EXPECT_STREQ(three, "a");
   char four[4];
   EXPECT_EQ(Str_Snprintf(four, sizeof four, "%s", "\xC3\xA9\xC3\xA9"), -1);
   EXPECT_STREQ(four, "\xC3\xA9");

   // With size 0 not even a terminator may be written, so the old content has to survive.
   char untouched[4] = "xyz";
   EXPECT_EQ(Str_Snprintf(untouched, 0, "%d", 1), -1);
   EXPECT_STREQ(untouched, "xyz");
}

TEST(StrSnprintf, EngineFailureLeavesWhatFitTerminated)
{
   // The whole text would fit in 16 bytes, so the -1 comes from the failing %lc and not from a
   // cut. The 'Z' fill makes a missing terminator show.
   char buffer[16];
   memset(buffer, 'Z', sizeof buffer);
   EXPECT_EQ(Unchecked(buffer, sizeof buffer, "ab%lc", static_cast<wint_t>(0x20AC)), -1);
   EXPECT_STREQ(buffer, "ab");
}

TEST(StrSprintf, FitsExactlyOrEndsTheProcess)
{
   char buffer[4];
   EXPECT_EQ(Str_Sprintf(buffer, sizeof buffer, "%s", "abc"), 3);
   EXPECT_STREQ(buffer, "abc");
   ExpectBufferTooSmall([] {
      char small[4];
      Str_Sprintf(small, sizeof small, "%s", "abcd");
   });
   ExpectBufferTooSmall([] {
      char small[4];
      // "10.50" needs six bytes with its terminator.
      Str_SprintfC(small, sizeof small, "%.2f", 10.5);
   });
}

TEST(StrSprintfC, UsesThePosixLocale)
{
   // The name is copied because a later setlocale may overwrite the string it returned. The locale
   // belongs to the whole process, so it is put back at the end.
   std::string saved = setlocale(LC_ALL, NULL);
   ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates de_DE.UTF-8";
   char buffer[32];
   // The ' flag asks for the locale's grouping, which the POSIX locale lacks and de_DE writes as a
   // dot.
   Str_SprintfC(buffer, sizeof buffer, "%'.2f", 1234.5);
   EXPECT_STREQ(buffer, "1234.50");
   Str_Sprintf(buffer, sizeof buffer, "%'.2f", 1234.5);
   EXPECT_STREQ(buffer, "1.234,50");
   setlocale(LC_ALL, saved.c_str());
}

TEST(StrCopy, BoundsAreFatal)
{
   char buffer[5];
   EXPECT_STREQ(Str_Strcpy(buffer, "abcd", sizeof buffer), "abcd");
   ExpectBufferTooSmall([] {
      char small[4];
      Str_Strcpy(small, "abcd", sizeof small);
   });

   EXPECT_STREQ(Str_CopyBounded(buffer, sizeof buffer, "abcdefgh", 3), "abc");
   // The count may exceed the buffer, since the source ends after two characters.
   EXPECT_STREQ(Str_CopyBounded(buffer, sizeof buffer, "ab", 100), "ab");
   ExpectBufferTooSmall([] {
      char small[4];
      Str_CopyBounded(small, sizeof small, "abcdefgh", 4);
   });
}

TEST(StrCat, AppendsWithinTheBuffer)
{
   char buffer[8] = "abc";
   EXPECT_STREQ(Str_Strcat(buffer, "defg", sizeof buffer), "abcdefg");
   ExpectBufferTooSmall([] {
      char small[8] = "abc";
      Str_Strcat(small, "defgh", sizeof small);
   });

   char bounded[8] = "abc";
   EXPECT_STREQ(Str_AppendBounded(bounded, sizeof bounded, "defghijk", 2), "abcde");
   /* A count too large is fine while the source itself fits. */
   EXPECT_STREQ(Str_AppendBounded(bounded, sizeof bounded, "f", 100), "abcdef");
   // 3 + 4 characters and the terminator fill all 8 bytes; a count of 5 needs a ninth.
   char exact[8] = "abc";
   EXPECT_STREQ(Str_AppendBounded(exact, sizeof exact, "defghijk", 4), "abcdefg");
   ExpectBufferTooSmall([] {
      char small[8] = "abc";
      Str_AppendBounded(small, sizeof small, "defghijk", 5);
   });
}

TEST(StrBounded, LengthAndSearch)
{
   EXPECT_EQ(Str_BoundedLength("abc", 10), 3u);
   EXPECT_EQ(Str_BoundedLength("abcdef", 4), 4u);

   const char *haystack = "hello world";
   // The match covers bytes 6 to 10, so a bound of 11 holds it and a bound of 10 cuts off its last
   // letter.
   EXPECT_EQ(Str_FindBounded(haystack, "world", 11), haystack + 6);
   EXPECT_EQ(Str_FindBounded(haystack, "world", 10), nullptr);
   EXPECT_EQ(Str_FindBounded(haystack, "", 0), haystack);
   EXPECT_EQ(Str_FindBounded(haystack, "lo", 100), haystack + 3);
   EXPECT_EQ(Str_FindBounded(haystack, "xyz", 100), nullptr);
}

TEST(StrAsprintf, AllocatesAnyLength)
{
   size_t length = 0;
   char *joined = Str_Asprintf(&length, "%s%s", "abc", "defgh");
   ASSERT_NE(joined, nullptr);
   EXPECT_STREQ(joined, "abcdefgh");
   EXPECT_EQ(length, 8u);
   free(joined);

   std::string big(3000, 'x');
   char *copy = Str_SafeAsprintf(NULL, "[%s]", big.c_str());
   EXPECT_EQ(std::string(copy), "[" + big + "]");
   free(copy);

   ChildOutcome outcome = RunInChild([] {
      size_t n;
      // One character plus a field of INT_MAX is one more than an int can count, so no length can
      // be returned.
      volatile int widest = 2147483647;
      Str_SafeAsprintf(&n, "%s%*d", "x", widest, 1);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, MatchesRegex(".*Panic: VERIFY lib/string/str:[0-9]+\n"));
}

TEST(StrCase, ChangesAsciiLettersOnly)
{
   char text[] = "Ab\xC3\x89z-9";
   EXPECT_STREQ(Str_ToUpper(text), "AB\xC3\x89Z-9");
   EXPECT_STREQ(Str_ToLower(text), "ab\xC3\x89z-9");
}

TEST(StrSnprintf, MeasuringWithoutABufferAllocatesNothing)
{
   /* Counted, because a measuring call is the usual way to size a buffer and runs often. */
   EXPECT_EQ(Str_Snprintf(NULL, 0, "%s", "warm-up"), -1);
   // The warm-up call keeps one-time allocations out of this count. Keeping just 16 bytes per call
   // would add 32000 over the loop, far above the limit of 4096.
   long long before = (long long)mallinfo2().uordblks;
   for (int i = 0; i < 2000; i++) {
      EXPECT_EQ(Str_Snprintf(NULL, 0, "%d %s", i, "text"), -1);
   }
   EXPECT_LT((long long)mallinfo2().uordblks - before, 4096);
}

} // namespace
