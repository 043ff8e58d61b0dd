/*
 * The format engine against tables of the outputs the library's own rules
 * give, including the places where they differ from the C library's printf.
 * Formats go through an unchecked variadic helper, since several of them are
 * not printf formats at all.
 */
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "lib/public/bsd_output.h"
#include "lib/string/bsd_output_int.h"

namespace {

/* The result of one allocating-mode call: its return value and text. */
struct Formatted {
   // The engine's own return value: the text's length, or -1 on failure.
   int result;
   std::string text;
};

// Starts from a NULL pointer, which selects the allocating mode, then copies the text and frees
// the engine's buffer. The copy stops at the first zero byte, so a text with an embedded one has
// to be tested through FormatFixed.
Formatted
Format(const char *format, ...)
{
   char *text = NULL;
   va_list arguments;
   va_start(arguments, format);
   int result = BsdVsnprintf(&text, 0, format, arguments);
   va_end(arguments);
   Formatted formatted{result, text != NULL ? text : "<none>"};
   free(text);
   return formatted;
}

// Same steps through the C-locale entry point, whose decimal point and grouping do not follow the
// process locale.
Formatted
FormatC(const char *format, ...)
{
   char *text = NULL;
   va_list arguments;
   va_start(arguments, format);
   int result = BsdVsnprintfCLocale(&text, 0, format, arguments);
   va_end(arguments);
   Formatted formatted{result, text != NULL ? text : "<none>"};
   free(text);
   return formatted;
}

// A non-NULL pointer selects the fixed mode. The engine gets the address of this function's own
// parameter, so the caller's pointer cannot change.
int
FormatFixed(char *buffer, size_t size, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   int result = BsdVsnprintf(&buffer, size, format, arguments);
   va_end(arguments);
   return result;
}

// Checks text and return value together, so an engine that prints correctly but miscounts still
// fails. The expected length comes from strlen, so the expected text must be a C string without
// embedded zero bytes; failing calls are checked through Format directly.
#define EXPECT_FORMATS(expected, ...)                                                              \
   do {                                                                                            \
      Formatted f_ = Format(__VA_ARGS__);                                                          \
      EXPECT_EQ(f_.text, expected) << "format " << #__VA_ARGS__;                                   \
      EXPECT_EQ(f_.result, static_cast<int>(strlen(expected))) << #__VA_ARGS__;                    \
   } while (0)

/* Switches the process locale for one test and back. */
class LocaleScope {
 public:
   // The name returned by setlocale may be overwritten by the next call, so it is copied into
   // saved_ before the body switches. An unknown locale leaves the current one in place and
   // available() false, which tests must check before relying on the locale.
   explicit LocaleScope(const char *name) : saved_(setlocale(LC_ALL, NULL))
   {
      available_ = setlocale(LC_ALL, name) != NULL;
   }
   // Restoring here also covers a test left early by a failed ASSERT.
   ~LocaleScope()
   {
      setlocale(LC_ALL, saved_.c_str());
   }
   bool
   available() const
   {
      return available_;
   }

 private:
   std::string saved_;
   bool available_;
};

// Sign, prefix, precision and width interact here: precision sets the minimum number of digits,
// width the minimum of the whole field including sign and prefix.
TEST(BsdVsnprintf, IntegersFollowTheFieldRules)
{
   EXPECT_FORMATS("42", "%d", 42);
   EXPECT_FORMATS("-42", "%i", -42);
   EXPECT_FORMATS("42   |", "%-5d|", 42);
   EXPECT_FORMATS("-0042", "%05d", -42);
   EXPECT_FORMATS("+5", "%+d", 5);
   EXPECT_FORMATS(" 5", "% d", 5);
   // A plus wins over a space, in whichever order they are written.
   EXPECT_FORMATS("+5", "%+ d", 5);
   EXPECT_FORMATS("+5", "% +d", 5);
   EXPECT_FORMATS("00042", "%.5d", 42);
   EXPECT_FORMATS("   00042", "%8.5d", 42);
   // A precision switches the zero flag off: five digits, then spaces up to eight.
   EXPECT_FORMATS("   00042", "%08.5d", 42);
   // Zero with precision zero has no digits at all, though a width still pads it, as the next line
   // shows.
   EXPECT_FORMATS("", "%.0d", 0);
   EXPECT_FORMATS("  ", "%2.0d", 0);
   EXPECT_FORMATS("5", "%+u", 5u);
   EXPECT_FORMATS("4294967295", "%u", UINT_MAX);
   EXPECT_FORMATS("-2147483648", "%d", INT_MIN);
   EXPECT_FORMATS("-9223372036854775808", "%lld", LLONG_MIN);
   EXPECT_FORMATS("18446744073709551615", "%llu", ULLONG_MAX);
   // The argument is narrowed to the named type first: 300 - 256 is 44, and below 65537 - 65536 is
   // 1.
   EXPECT_FORMATS("44", "%hhd", 300);
   EXPECT_FORMATS("-1", "%hhd", 255);
   EXPECT_FORMATS("1", "%hd", 65537);
   EXPECT_FORMATS("65535", "%hu", -1);
   EXPECT_FORMATS("123", "%zu", static_cast<size_t>(123));
   EXPECT_FORMATS("-7", "%zd", static_cast<ssize_t>(-7));
   EXPECT_FORMATS("-9", "%jd", static_cast<intmax_t>(-9));
   EXPECT_FORMATS("-3", "%td", static_cast<ptrdiff_t>(-3));
   EXPECT_FORMATS("ff FF", "%x %X", 255, 255);
   EXPECT_FORMATS("0xff 0XFF", "%#x %#X", 255, 255);
   // Zero gets no 0x prefix, while the octal form keeps a single 0 even at precision zero.
   EXPECT_FORMATS("0", "%#x", 0);
   EXPECT_FORMATS("010", "%#o", 8);
   EXPECT_FORMATS("0", "%#.0o", 0);
   EXPECT_FORMATS("0", "%#o", 0);
   // The prefix comes on top of the precision: 0x and five digits. In the next line the width of 5
   // includes it, leaving three digits.
   EXPECT_FORMATS("0x000ff", "%#.5x", 255);
   EXPECT_FORMATS("0x0ff", "%#05x", 255);
}

TEST(BsdVsnprintf, LengthModifiersOfTheLibrary)
{
   EXPECT_FORMATS("-5000000000", "%D", -5000000000L);
   EXPECT_FORMATS("5000000000", "%U", 5000000000UL);
   EXPECT_FORMATS("77", "%O", 63L);
   EXPECT_FORMATS("-5000000000", "%I64d", -5000000000LL);
   EXPECT_FORMATS("5", "%I32d", 5);
   EXPECT_FORMATS("99", "%Iu", static_cast<size_t>(99));
   EXPECT_FORMATS("-5000000000", "%qd", -5000000000LL);
   EXPECT_FORMATS("-5000000000", "%Ld", -5000000000LL);
   EXPECT_FORMATS("5000000000", "%Zu", static_cast<size_t>(5000000000ULL));
}

// Differs from the GNU C library, which prints 0x1f and (nil). The plus and # flags have no
// effect, but zero padding does.
TEST(BsdVsnprintf, PointersAreUpperCaseHexWithoutPrefix)
{
   EXPECT_FORMATS("1F", "%p", reinterpret_cast<void *>(0x1f));
   EXPECT_FORMATS("0", "%p", static_cast<void *>(NULL));
   EXPECT_FORMATS("0001F", "%05p", reinterpret_cast<void *>(0x1f));
   EXPECT_FORMATS("1F", "%+#p", reinterpret_cast<void *>(0x1f));
}

TEST(BsdVsnprintf, CharactersAndUnknownConversions)
{
   EXPECT_FORMATS("A", "%c", 'A');
   EXPECT_FORMATS("    A", "%5c", 'A');
   EXPECT_FORMATS("0000A", "%05c", 'A');
   EXPECT_FORMATS("A    |", "%-5c|", 'A');
   EXPECT_FORMATS("%", "%%");
   EXPECT_FORMATS("    %", "%5%");
   EXPECT_FORMATS("0000%", "%05%");
   // An unknown conversion prints its own character as %c would, width and padding included.
   EXPECT_FORMATS("y", "%y");
   EXPECT_FORMATS("   y", "%4y");
   /* a and A print themselves and take no argument. */
   EXPECT_FORMATS("a5A", "%a%d%A", 5);
   /* A character is its byte, whatever the byte: no UTF-8 cut applies to it. */
   EXPECT_FORMATS("\xE9", "%c", 0xE9);
   EXPECT_FORMATS("  \xC3|", "%3c|", 0xC3);
   // A precision does not shorten a character, even a precision of zero.
   EXPECT_FORMATS("\x80", "%.0c", 0x80);
   EXPECT_FORMATS(" \xE9", "%2\xE9");
   // The zero byte counts as text: three bytes are written and the fourth is the terminator. A
   // fixed buffer is needed because Format would lose all that follows the zero.
   char nul[8];
   EXPECT_EQ(FormatFixed(nul, sizeof nul, "a%cb", 0), 3);
   EXPECT_EQ(std::string(nul, 4), std::string("a\0b\0", 4));
   /* A format ending inside a conversion ends the text there. */
   EXPECT_FORMATS("abc", "abc%");
   EXPECT_FORMATS("abc", "abc%-5");
   EXPECT_FORMATS("abc", "abc%l");
}

TEST(BsdVsnprintf, StringsKeepWholeCharacters)
{
   EXPECT_FORMATS("abc", "%s", "abc");
   EXPECT_FORMATS("(null)", "%s", static_cast<const char *>(NULL));
   // The replacement for a NULL string obeys the precision like any other text.
   EXPECT_FORMATS("(nu", "%.3s", static_cast<const char *>(NULL));
   EXPECT_FORMATS("000ab", "%05s", "ab");
   EXPECT_FORMATS("   ab", "%5s", "ab");
   EXPECT_FORMATS("ab   |", "%-5s|", "ab");
   EXPECT_FORMATS("    a", "%5.1s", "abc");
   EXPECT_FORMATS("ab", "%+s", "ab");
   // The last letter stands in a literal of its own because b is a hex digit and would be taken
   // into the escape \xAC. One byte and the three-byte character make exactly 4, so both are kept.
   EXPECT_FORMATS("a\xE2\x82\xAC", "%.4s",
                  "a\xE2\x82\xAC"
                  "b");
   // Three bytes would end inside the character, so its two leading bytes go as well and only "a"
   // is left.
   EXPECT_FORMATS("a", "%.3s",
                  "a\xE2\x82\xAC"
                  "b");
   EXPECT_FORMATS("a", "%.2s",
                  "a\xE2\x82\xAC"
                  "b");
   EXPECT_FORMATS("", "%.1s", "\xC3\xA9");
   EXPECT_FORMATS("\xC3\xA9", "%.2s", "\xC3\xA9x");
   /* A precision stops at the string's terminator. */
   EXPECT_FORMATS("ab", "%.10s", "ab");
}

// Invalid UTF-8 under a precision: an ASCII byte is a whole character and stays, stray
// continuation bytes go, and a run of them longer than any character is dropped whole.
TEST(BsdVsnprintf, StringPrecisionOverInvalidUtf8)
{
   EXPECT_FORMATS("a", "%.2s", "a\x80zz");
   EXPECT_FORMATS("ab", "%.4s", "ab\x80\x80");
   // One letter and 39 continuation bytes fill the precision of 40 exactly, so the cut has to walk
   // back over the whole run to reach the letter.
   const std::string longRun = "a" + std::string(39, '\x80');
   EXPECT_FORMATS("a", "%.40s", longRun.c_str());
   // The lead announces one continuation byte and 39 follow, so the run forms no character and the
   // lead goes with it.
   const std::string leadAndRun = "\xC3" + std::string(39, '\x80');
   EXPECT_FORMATS("", "%.40s", leadAndRun.c_str());
   // The string ends before its precision is reached, yet the incomplete character is dropped all
   // the same.
   EXPECT_FORMATS("", "%.3s", "\xE2\x82");
}

// Widths and precisions count bytes of the UTF-8 result, not wide characters. No locale is set
// here, unlike in the test for single wide characters.
TEST(BsdVsnprintf, WideStringsBecomeUtf8)
{
   EXPECT_FORMATS("(null)", "%ls", static_cast<const wchar_t *>(NULL));
   EXPECT_FORMATS("(null)", "%S", static_cast<const wchar_t *>(NULL));
   EXPECT_FORMATS("a\xE2\x82\xAC"
                  "b",
                  "%ls", L"a\u20ACb");
   EXPECT_FORMATS("\xF0\x9F\x98\x80", "%S", L"\U0001F600");
   /* A precision in bytes never ends inside a character. */
   EXPECT_FORMATS("a", "%.3ls", L"a\u20ACb");
   EXPECT_FORMATS("a\xE2\x82\xAC", "%.4ls", L"a\u20ACb");
   // Precision 2 has room for "a" but not for the three bytes after it; the width then adds two
   // spaces.
   EXPECT_FORMATS("  a", "%3.2ls", L"a\u20AC");
   /* Unpaired surrogates are encoded as they are; values past U+10FFFF become U+FFFD. */
   const wchar_t surrogate[] = {0xD800, 'x', 0};
   EXPECT_FORMATS("\xED\xA0\x80x", "%ls", surrogate);
   const wchar_t tooLarge[] = {'a', 0x110000, 0};
   EXPECT_FORMATS("a\xEF\xBF\xBD", "%ls", tooLarge);
   /* Only "l" makes a string wide. */
   EXPECT_FORMATS("ab", "%lls", "ab");
}

// A single wide character is converted by the locale, unlike a wide string. In the C locale U+20AC
// has no encoding and the whole call fails with -1, including the x before it. The inner braces
// restore the locale before the UTF-8 one is set.
TEST(BsdVsnprintf, WideCharactersNeedTheLocale)
{
   EXPECT_FORMATS("A", "%lc", static_cast<wint_t>(L'A'));
   {
      LocaleScope c("C");
      EXPECT_EQ(Format("x%lc", static_cast<wint_t>(0x20AC)).result, -1);
   }
   LocaleScope utf8("en_US.UTF-8");
   ASSERT_TRUE(utf8.available()) << "scripts/setup generates en_US.UTF-8";
   EXPECT_FORMATS("\xE2\x82\xAC", "%lc", static_cast<wint_t>(0x20AC));
   // C is the same conversion as lc. The width counts bytes: three for the character, two spaces.
   EXPECT_FORMATS("  \xE2\x82\xAC", "%5C", static_cast<wint_t>(0x20AC));
}

TEST(BsdVsnprintf, FloatingPointLayout)
{
   EXPECT_FORMATS("1.500000", "%f", 1.5);
   EXPECT_FORMATS("-1.500000", "%f", -1.5);
   EXPECT_FORMATS("0.000000", "%f", 0.0);
   // The sign of a negative zero is printed, and so is that of a value rounded to zero, such as
   // -0.001 with two decimals.
   EXPECT_FORMATS("-0.000000", "%f", -0.0);
   EXPECT_FORMATS("0.000000e+00", "%e", 0.0);
   EXPECT_FORMATS("0", "%g", 0.0);
   EXPECT_FORMATS("1.234568e+04", "%e", 12345.678);
   EXPECT_FORMATS("1.234568E+04", "%E", 12345.678);
   // The exponent has at least two digits and takes a third when needed.
   EXPECT_FORMATS("1e+100", "%.0e", 1e100);
   EXPECT_FORMATS("1.5e-300", "%.1e", 1.5e-300);
   EXPECT_FORMATS("5e+00", "%.0e", 5.0);
   // The # flag keeps the decimal point although no digit follows it.
   EXPECT_FORMATS("5.e+00", "%#.0e", 5.0);
   EXPECT_FORMATS("5.", "%#.0f", 5.0);
   EXPECT_FORMATS("100000000000000000000.000000", "%f", 1e20);
   // 0.0005 has no exact binary form; the stored value is slightly above the half, so it rounds
   // up.
   EXPECT_FORMATS("0.001", "%.3f", 0.0005);
   EXPECT_FORMATS("0.00", "%.2f", 0.001);
   EXPECT_FORMATS("-0.00", "%.2f", -0.001);
   EXPECT_FORMATS("   3.14", "%7.2f", 3.14159);
   EXPECT_FORMATS("0003.14", "%07.2f", 3.14159);
   // The zeros go between the sign and the digits, and the sign counts toward the width.
   EXPECT_FORMATS("-003.14", "%07.2f", -3.14159);
   EXPECT_FORMATS("+3.14", "%+.2f", 3.14159);
   EXPECT_FORMATS("3.14   |", "%-7.2f|", 3.14159);
   // Both L and ll announce a long double; a plain l changes nothing for a double.
   EXPECT_FORMATS("1.500000", "%Lf", 1.5L);
   EXPECT_FORMATS("1.500000", "%llf", 1.5L);
   EXPECT_FORMATS("1.500000", "%lf", 1.5);
}

// The digits come from the exact binary value, not from the decimal literal in the source. That is
// why thirds stop looking like thirds after 16 digits or so.
TEST(BsdVsnprintf, DigitsAreExactAndCorrectlyRounded)
{
   EXPECT_FORMATS("0.333333333333333314829616256247", "%.30f", 1.0 / 3.0);
   EXPECT_FORMATS("3.33333333333333314830e-01", "%.20e", 1.0 / 3.0);
   // Rounding 9.96 to two digits carries into a new leading digit, so the exponent goes from 0 to
   // 1.
   EXPECT_FORMATS("1.0e+01", "%.1e", 9.96);
   EXPECT_FORMATS("10.0", "%.1f", 9.96);
   EXPECT_FORMATS("1e+01", "%.0e", 9.6);
   EXPECT_FORMATS("0.1", "%.1f", 0.05);   /* 0.05 is a little above a half here */
   EXPECT_FORMATS("2.67", "%.2f", 2.675); /* and 2.675 a little below */
   // The smallest positive double, where only one bit of precision is left.
   EXPECT_FORMATS("4.9406564584124654e-324", "%.16e", 4.9406564584124654e-324);
   std::string manyDigits = Format("%.60f", 0.1).text;
   // The stored value of 0.1 ends after 55 decimals; the last five zeros are padding.
   EXPECT_EQ(manyDigits, "0.100000000000000005551115123125782702118158340454101562500000");
}

// With no decimals an exact half goes away from zero, where the GNU C library rounds to even and
// would print 0 for 0.5 and 2 for 2.5.
TEST(BsdVsnprintf, ZeroDigitsRoundHalvesAwayFromZero)
{
   EXPECT_FORMATS("1", "%.0f", 0.5);
   EXPECT_FORMATS("3", "%.0f", 2.5);
   EXPECT_FORMATS("-3", "%.0f", -2.5);
   // The largest double below one half. Rounding by adding 0.5 and truncating would give 1, since
   // that sum itself rounds up to 1.
   EXPECT_FORMATS("0", "%.0f", 0.49999999999999994);
   EXPECT_FORMATS("0", "%.0f", 0.3);
   EXPECT_FORMATS("-0", "%.0f", -0.3);
   EXPECT_FORMATS("4", "%.0f", 3.5);
   // The carry runs through all digits and makes the number one digit longer.
   EXPECT_FORMATS("1000000", "%.0f", 999999.5);
}

// The exponent layout is taken when the decimal exponent is below -4 or not below the precision, 6
// by default. So 0.0001 (exponent -4) and 100000 (5) stay plain, while 0.00001 (-5) and 1e6 (6) do
// not.
TEST(BsdVsnprintf, GeneralStyleChoosesBetweenLayouts)
{
   EXPECT_FORMATS("0.0001", "%g", 0.0001);
   EXPECT_FORMATS("1e-05", "%g", 0.00001);
   EXPECT_FORMATS("100000", "%g", 100000.0);
   EXPECT_FORMATS("1e+06", "%g", 1e6);
   EXPECT_FORMATS("1E-10", "%G", 1e-10);
   // The precision counts significant digits: exponent 3 is not below precision 3, so three digits
   // are printed with an exponent.
   EXPECT_FORMATS("1.23e+03", "%.3g", 1234.5);
   EXPECT_FORMATS("1.5", "%g", 1.5);
   // The # flag keeps the trailing zeros that are otherwise removed, up to six significant digits.
   EXPECT_FORMATS("1.00000", "%#g", 1.0);
   EXPECT_FORMATS("1.e+06", "%#.1g", 1e6);
   // Precision zero acts as one significant digit, and 1.5 rounds to 2.
   EXPECT_FORMATS("2", "%.0g", 1.5);
   EXPECT_FORMATS("3.14159", "%g", 3.14159265);
   EXPECT_FORMATS("123457", "%g", 123456.7);
}

TEST(BsdVsnprintf, InfinityAndNan)
{
   double infinity = HUGE_VAL;
   EXPECT_FORMATS("  inf", "%5f", infinity);
   EXPECT_FORMATS("-INF  ", "%-6E", -infinity);
   // The zero flag is ignored for infinity, which is padded with spaces.
   EXPECT_FORMATS("  inf", "%05f", infinity);
   EXPECT_FORMATS("+inf", "%+f", infinity);
   EXPECT_FORMATS("inf", "%.3e", infinity);
   EXPECT_FORMATS("INF", "%G", infinity);
   EXPECT_FORMATS("nan", "%f", std::nan(""));
   EXPECT_FORMATS("NAN", "%E", std::nan(""));
   // A NaN prints without its sign, while infinity keeps it.
   EXPECT_FORMATS("nan", "%g", -std::nan(""));
   EXPECT_FORMATS("inf", "%#f", infinity);
}

// The apostrophe flag groups only when the entry point follows the process locale and that locale
// has a separator. The C-locale calls and the C locale itself therefore print plain digits.
TEST(BsdVsnprintf, GroupingFollowsTheEntryPoint)
{
   EXPECT_EQ(FormatC("%'d", 1234567).text, "1234567");
   EXPECT_EQ(FormatC("%'.2f", 1234567.891).text, "1234567.89");
   {
      LocaleScope c("C");
      EXPECT_FORMATS("1234567", "%'d", 1234567);
   }
   LocaleScope us("en_US.UTF-8");
   ASSERT_TRUE(us.available()) << "scripts/setup generates en_US.UTF-8";
   EXPECT_FORMATS("1,234,567", "%'d", 1234567);
   EXPECT_FORMATS("-1,234,567", "%'d", -1234567);
   EXPECT_FORMATS("999", "%'u", 999u);
   EXPECT_FORMATS("1,000", "%'u", 1000u);
   // Hexadecimal digits are not grouped.
   EXPECT_FORMATS("12d687", "%'x", 1234567);
   EXPECT_FORMATS("1,234,567.89", "%'.2f", 1234567.891);
   EXPECT_FORMATS("100,000,000,000,000,000,000", "%'.0f", 1e20);
   EXPECT_FORMATS("1,234.5", "%'g", 1234.5);
   EXPECT_FORMATS("1234567", "%d", 1234567);
   /* The integer routine with a table that changes sizes, the last size repeating. */
   char digits[64];
   char *end = digits + sizeof digits;
   // Sizes apply from the right: 890 takes the 3, 67 takes the 2, and the closing 0 repeats the
   // last size, giving 45, 23 and the remaining 1.
   const char table[] = {3, 2, 0};
   // The routine fills the buffer backwards from end and returns the first character. It leaves no
   // terminator, so the text is the range from first to end.
   char *first =
      BsdFmtUnsignedToText(1234567890ULL, end, 10, FALSE, kBsdFmtLowerDigits, TRUE, '.', table);
   EXPECT_EQ(std::string(first, end), "1.23.45.67.890");
}

// German swaps the two signs: a comma before the decimals, a point between groups. The C-locale
// entry point prints a point even while this locale is active.
TEST(BsdVsnprintf, DecimalPointOfTheLocale)
{
   LocaleScope de("de_DE.UTF-8");
   ASSERT_TRUE(de.available()) << "scripts/setup generates de_DE.UTF-8";
   EXPECT_FORMATS("1,50", "%.2f", 1.5);
   EXPECT_FORMATS("1,5e+00", "%.1e", 1.5);
   EXPECT_EQ(FormatC("%.2f", 1.5).text, "1.50");
   EXPECT_FORMATS("1.234.567", "%'d", 1234567);
}

TEST(BsdVsnprintf, StarsTakeWidthAndPrecisionFromArguments)
{
   EXPECT_FORMATS("   42", "%*d", 5, 42);
   // A negative width argument means left alignment in its absolute value.
   EXPECT_FORMATS("42   ", "%*d", -5, 42);
   EXPECT_FORMATS("3.14", "%.*f", 2, 3.14159);
   // A negative precision argument counts as none given, so the default of six decimals applies.
   EXPECT_FORMATS("3.141590", "%.*f", -1, 3.14159);
   EXPECT_FORMATS("  ab", "%*.*s", 4, 2, "abc");
}

TEST(BsdVsnprintf, PositionalArguments)
{
   EXPECT_FORMATS("b a", "%2$s %1$s", "a", "b");
   EXPECT_FORMATS("1.500000", "%1$F", 1.5);
   EXPECT_FORMATS("c a b", "%3$s %1$s %2$s", "a", "b", "c");
   // A conversion without a number continues after the last position used, so it reads the second
   // argument here.
   EXPECT_FORMATS("a b", "%1$s %s", "a", "b");
   // The star can carry a position too: the value is argument 1, its width argument 2.
   EXPECT_FORMATS("   42", "%1$*2$d", 42, 5);
   EXPECT_FORMATS("3.14", "%2$.*1$f", 2, 3.14159);
   // Argument 1 is not mentioned in the format but still has to be stepped over to reach argument
   // 2.
   EXPECT_FORMATS("9", "%2$d", 7, 9);
   // Arguments can only be read front to back, so the types of the first three must be known
   // before the fourth can be printed first.
   EXPECT_FORMATS("x 5 2.5 y", "%4$s %2$d %3$.1f %1$c", 'y', 5, 2.5, "x");
   /* Past the eight positions kept in the call frame. */
   EXPECT_FORMATS("10 9 1", "%10$d %9$d %1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
   // The tenth argument is wider than the others and is used first, so a table that lost its type
   // would show at once.
   EXPECT_FORMATS("9876543210", "%10$lld%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d", 0, 1, 2, 3, 4, 5, 6,
                  7, 8, 9LL);
   /* A sequential conversion before the first position is read from the start too. */
   EXPECT_FORMATS("a b a", "%s %2$s %1$s", "a", "b");
}

// Positions outside the accepted range fail the whole call with -1 instead of being read: too
// large, zero, missing between * and $, or too long for an int. The same holds for positions that
// supply a width or a precision.
TEST(BsdVsnprintf, PositionsAreBounded)
{
   EXPECT_EQ(Format("%999999999$d", 1).result, -1);
   EXPECT_EQ(Format("%4097$d", 1).result, -1);
   EXPECT_EQ(Format("%99999999999999999999$d", 1).result, -1);
   EXPECT_EQ(Format("%1$*0$d", 1, 2).result, -1);
   EXPECT_EQ(Format("%1$*$d", 1, 2).result, -1);
   EXPECT_EQ(Format("%1$.*0$d", 1, 2).result, -1);
   EXPECT_EQ(Format("%1$.*4097$d", 1, 2).result, -1);
   /* The literal before it was still in the batch: nothing was copied, but the buffer ends. */
   char buffer[8] = "xxxxxxx";
   EXPECT_EQ(FormatFixed(buffer, sizeof buffer, "ab%5000$d", 1), -1);
   EXPECT_STREQ(buffer, "");
}

// Nothing is printed for n itself: the first count is 3 after "abc", the other two are 6 after
// "def". Starting from -1 sets all bits, so a store narrower than the variable would leave a wrong
// value behind.
TEST(BsdVsnprintf, CountStoresTheLengthSoFar)
{
   int count = -1;
   signed char small = -1;
   long long wide = -1;
   EXPECT_FORMATS("abcdef", "abc%ndef%hhn%lln", &count, &small, &wide);
   EXPECT_EQ(count, 3);
   EXPECT_EQ(small, 6);
   EXPECT_EQ(wide, 6);
}

TEST(BsdVsnprintf, FixedModeCutsAndCountsTheWholeText)
{
   char buffer[5];
   // The result is the length the whole text would have, not what was stored: 8, with four
   // characters and the terminator in the buffer. Str_Vsnprintf compares this value with the size
   // to detect a cut.
   EXPECT_EQ(FormatFixed(buffer, sizeof buffer, "%s", "abcdefgh"), 8);
   EXPECT_STREQ(buffer, "abcd");

   char untouched[4] = {'x', 'y', 'z', '\0'};
   // Size 0 only measures; not even a terminator is written.
   EXPECT_EQ(FormatFixed(untouched, 0, "%d", 12345), 5);
   EXPECT_STREQ(untouched, "xyz");

   char one[1] = {'x'};
   // One byte has room for the terminator alone.
   EXPECT_EQ(FormatFixed(one, 1, "%05d", 3), 5);
   EXPECT_EQ(one[0], '\0');

   /* Batches of more than eight pieces and pads longer than one run. */
   char big[128];
   // Nine digits, a field of 40 and the bar make 50.
   EXPECT_EQ(FormatFixed(big, sizeof big, "%s%s%s%s%s%s%s%s%s%40d|", "1", "2", "3", "4", "5", "6",
                         "7", "8", "9", 7),
             50);
   EXPECT_EQ(std::string(big), "123456789" + std::string(39, ' ') + "7|");
}

TEST(BsdVsnprintf, AllocatingModeGrowsAsNeeded)
{
   char *text = NULL;
   va_list none;
   // Calls the engine directly to see the pointer itself: even an empty text must come back as an
   // allocated, terminated string that the caller frees.
   auto formatEmpty = [&](const char *format, ...) {
      va_start(none, format);
      int result = BsdVsnprintf(&text, 0, format, none);
      va_end(none);
      return result;
   };
   EXPECT_EQ(formatEmpty(""), 0);
   ASSERT_NE(text, nullptr);
   EXPECT_STREQ(text, "");
   free(text);

   Formatted wide = Format("<%1000d>", 1);
   // The field of 1000 plus the two brackets, with 999 spaces before the digit.
   EXPECT_EQ(wide.result, 1002);
   EXPECT_EQ(wide.text, "<" + std::string(999, ' ') + "1>");

   std::string longArgument(5000, 'q');
   Formatted copied = Format("%s%s", longArgument.c_str(), longArgument.c_str());
   EXPECT_EQ(copied.result, 10000);
   EXPECT_EQ(copied.text, longArgument + longArgument);
}

// The length is returned as an int, so one character plus a field of 2147483647 is already one too
// many and the call returns -1. A width that does not fit an int by itself fails the same way.
TEST(BsdVsnprintf, TextLongerThanTheLargestIntFails)
{
   EXPECT_EQ(Format("%s%2147483647d", "x", 1).result, -1);
   EXPECT_EQ(Format("x%*d", INT_MAX, 1).result, -1);
   EXPECT_EQ(Format("%s%99999999999d", "x", 1).result, -1);
   char buffer[4];
   EXPECT_EQ(FormatFixed(buffer, sizeof buffer, "ab%*d", INT_MAX, 1), -1);
   // The literal was copied before the oversized field was met, so the buffer holds it, terminated
   // and without any padding.
   EXPECT_STREQ(buffer, "ab");
}

TEST(BsdVsnprintf, SharedRoutines)
{
   char exponent[16];
   // The routine returns the number of characters written, which is used here as the length of the
   // string.
   EXPECT_EQ(std::string(exponent, BsdFmtExponent(exponent, 5, 'e')), "e+05");
   EXPECT_EQ(std::string(exponent, BsdFmtExponent(exponent, -12, 'E')), "E-12");
   EXPECT_EQ(std::string(exponent, BsdFmtExponent(exponent, 123, 'e')), "e+123");

   char octal[32];
   char *end = octal + sizeof octal;
   EXPECT_EQ(
      std::string(BsdFmtUnsignedToText(8, end, 8, TRUE, kBsdFmtLowerDigits, FALSE, 0, NULL), end),
      "010");

   // The limit is in bytes: one character takes 3, the second would need 6 in all, so only the
   // first is converted. The caller frees the result.
   char *utf8 = BsdFmtWcsToUtf8(L"\u20AC\u20AC", 5);
   ASSERT_NE(utf8, nullptr);
   EXPECT_STREQ(utf8, "\xE2\x82\xAC");
   free(utf8);

   int position;
   Bool negative;
   char *digitsEnd;
   // Mode 2 asks for five significant digits. The text is padded with zeros to "12500" while
   // digitsEnd marks the end of the significant "125". The sign is reported apart, and position -2
   // places the decimal point: 0.125 times ten to the power of -2.
   char *digits = BsdDtoa(2, 5, &position, &negative, &digitsEnd, -0.00125);
   ASSERT_NE(digits, nullptr);
   EXPECT_STREQ(digits, "12500");
   EXPECT_EQ(position, -2);
   EXPECT_TRUE(negative);
   EXPECT_EQ(digitsEnd - digits, 3);
   BsdFreeDtoa(digits);
   // Mode 3 counts digits after the decimal point; with none, 0.5 rounds up to a single 1 at
   // position 1. Each result has to be released by BsdFreeDtoa before the pointer is reused.
   digits = BsdDtoa(3, 0, &position, &negative, &digitsEnd, 0.5);
   EXPECT_STREQ(digits, "1");
   EXPECT_EQ(position, 1);
   BsdFreeDtoa(digits);
   digits = BsdDtoa(2, 3, &position, &negative, &digitsEnd, -HUGE_VAL);
   EXPECT_STREQ(digits, "inf");
   // Infinity comes back as text, with a reserved position value so that callers do not lay it out
   // as digits.
   EXPECT_EQ(position, kBsdDtoaSpecialPosition);
   EXPECT_TRUE(negative);
   BsdFreeDtoa(digits);

   EXPECT_EQ(BsdFmtByteToWide(EOF), -1);
   EXPECT_EQ(BsdFmtByteToWide('A'), L'A');
   EXPECT_EQ(BsdFmtByteToWide(0), 0);
   LocaleScope utf8Locale("en_US.UTF-8");
   ASSERT_TRUE(utf8Locale.available());
   // A lead byte alone is no complete character in UTF-8, so it gives -1 just as EOF does.
   EXPECT_EQ(BsdFmtByteToWide(0xC3), -1);
}

/*
 * Every way an integer field is laid out (the digits' slot holds its zeros,
 * prefix and sign up to a run of 16 zeros, the general assembly beyond),
 * and the short conversions the main loop reads without the grammar next to
 * those it leaves to it, as the C library lays them out.
 */
TEST(BsdVsnprintf, IntegerFieldsAsTheCLibraryLaysThemOut)
{
   const char *const flags[] = {"",   "-",  "0",  "+",  " ", "#", "-+",
                                "0+", "0 ", "#0", "-#", "'", "0'"};
   const char *const widths[] = {"", "1", "5", "9", "12", "19", "20", "30", "99"};
   // The precisions 16, 17 and 20 lie around the 16-zero run: a one-digit value needs 15, 16 and
   // 19 zeros.
   const char *const precisions[] = {"", ".", ".0", ".1", ".3", ".9", ".16", ".17", ".20", ".40"};
   const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
   const int values[] = {0, 1, -1, 7, 42, -42, 123456789, INT_MIN, INT_MAX};

   for (const char *flag : flags) {
      for (const char *width : widths) {
         for (const char *precision : precisions) {
            for (char conversion : conversions) {
               std::string format = std::string("<%") + flag + width + precision + conversion + ">";
               for (int value : values) {
                  // Large enough for the widest case, a field of 99 between two brackets.
                  char expected[256];
                  int length = snprintf(expected, sizeof expected, format.c_str(), value);
                  Formatted f = FormatC(format.c_str(), value);
                  // Stops at the first mismatch, since one layout error could otherwise be
                  // reported for thousands of the 63180 combinations.
                  ASSERT_EQ(f.text, expected) << format << " of " << value;
                  ASSERT_EQ(f.result, length) << format << " of " << value;
               }
            }
         }
      }
   }
   /* Long long and the other length classes go the general way to the same layout. */
   EXPECT_EQ(
      FormatC("%020lld|%-+25lld|%#.20llx", -9876543210123LL, 9876543210123LL, 0xFFFFFFFFFFFFFFFFULL)
         .text,
      "-0000009876543210123|+9876543210123           |0x0000ffffffffffffffff");
   /* A position of one digit takes the short way, longer ones and a '*' the grammar. */
   EXPECT_EQ(FormatC("%2$05d %1$-4s| %3$.2d %10$d", "ab", 7, 3, 0, 0, 0, 0, 0, 0, 10).text,
             "00007 ab  | 03 10");
   // Each star consumes an argument ahead of the value it applies to, so the pairs are 4 and 1, 3
   // and 2, 3 and 3.
   EXPECT_EQ(FormatC("%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 3).text, "   1|2  |003");
}

TEST(BsdVsnprintf, ManyIntegersInOneBatch)
{
   /* More integer conversions than the batch holds pieces, signs and padding among them. */
   Formatted many = Format("%d%d%d%d%d%d%d%d%d%d|%+d %5d %-3d|%x", -1, 2, -3, 4, -5, 6, -7, 8, -9,
                           10, 11, -12, 13, 255);
   EXPECT_EQ(many.text, "-12-34-56-78-910|+11   -12 13 |ff");
   EXPECT_EQ(many.result, static_cast<int>(many.text.size()));
   char buffer[8];
   // The whole text has 16 characters; the buffer keeps seven, so the cut falls inside -222.
   EXPECT_EQ(FormatFixed(buffer, sizeof buffer, "%d %d %d %d", 111, -222, 333, 444), 16);
   EXPECT_STREQ(buffer, "111 -22");
}

} // namespace
