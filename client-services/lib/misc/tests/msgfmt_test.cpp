/*
 * Message formats: splitting, the kinds gathered for each specifier, the
 * error texts of bad formats, copies and the block form, and the formatter
 * of gathered arguments against the engine's own output.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/err.h"
#include "lib/public/msgfmt.h"
#include "lib/public/str.h"
#include "testing/LocaleScope.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using ::testing::HasSubstr;
using zv::testing::TakeCString;

namespace {

// The result of one gathering. After a success the test owns args and releases them with
// MsgFmt_FreeArgs, passing the same count.
struct Gathered {
   Bool ok;
   MsgFmtArg *args;
   int count;
   std::string error;
};

Gathered
Gather(const char *format, ...)
{
   va_list arguments;
   Gathered g{FALSE, NULL, 0, ""};
   char *error = NULL;

   va_start(arguments, format);
   g.ok = MsgFmt_GetArgsBasic(format, arguments, &g.args, &g.count, &error);
   va_end(arguments);
   // The error text is on the heap, so it is copied into the result and freed here.
   if (error != NULL) {
      g.error = error;
      free(error);
   }
   return g;
}

/* Gathers with format and formats again with output (the same format unless given). */
std::string
Roundtrip(const char *output, const char *format, ...)
{
   va_list arguments;
   MsgFmtArg *args = NULL;
   int count = 0;
   char *error = NULL;

   va_start(arguments, format);
   Bool ok = MsgFmt_GetArgsBasic(format, arguments, &args, &count, &error);
   va_end(arguments);
   if (!ok) {
      // A failed gathering leaves only the error text to release, and the prefix keeps it apart
      // from formatted output.
      std::string text = error;
      free(error);
      return "gather failed: " + text;
   }
   // The arguments were read according to format, but output may name other positions or kinds.
   // That is how the tests reach the formatter's own failures.
   char *text = MsgFmt_Asprintf(NULL, output == NULL ? format : output, args, count);
   MsgFmt_FreeArgs(args, count);
   // "<NULL>" stands for a formatter that failed, and so cannot be confused with "(null)", the
   // text for a NULL string argument.
   return text == NULL ? "<NULL>" : TakeCString(text);
}

// Formats straight from the variable arguments, with no gathering between, to give the text that
// Roundtrip is compared with.
std::string
Engine(const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   char *text = Str_Vasprintf(NULL, format, arguments);
   va_end(arguments);
   return TakeCString(text);
}

// Handed to the scanners as client data. The two callbacks add to it in the order they are called:
// "L:" with a literal, or "S:" with position and type.
struct Split {
   std::vector<std::string> pieces;
};

int
RecordLiteral(void *clientData, const char *text, int length)
{
   // The length is passed on because the text need not end with a NUL at that point.
   static_cast<Split *>(clientData)->pieces.push_back("L:" + std::string(text, length));
   return 0;
}

int
RecordSpecifier(void *clientData, const char *position, unsigned positionLength, const char *type,
                unsigned typeLength)
{
   static_cast<Split *>(clientData)
      ->pieces.push_back("S:" + std::string(position, positionLength) + "/" +
                         std::string(type, typeLength));
   return 0;
}

TEST(MsgFmtScan, SplitsLiteralsAndSpecifiers)
{
   Split split;
   EXPECT_EQ(MsgFmt_Scan(RecordLiteral, RecordSpecifier, &split, "a %d b%%c %-5.2s"), 0);
   // "%%" splits the literal in two: " b" ends before it, and the next piece starts at its second
   // percent sign, giving "%c ". The literal after the last specifier is reported even when empty.
   EXPECT_THAT(split.pieces,
               ::testing::ElementsAre("L:a ", "S:1/d", "L: b", "L:%c ", "S:2/-5.2s", "L:"));

   Split positional;
   EXPECT_EQ(MsgFmt_Scan(RecordLiteral, RecordSpecifier, &positional, "%2$s %1$05d"), 0);
   // Numbered specifiers are reported as they occur in the format, so position 2 comes before
   // position 1. The number and its dollar sign are not part of the type.
   EXPECT_THAT(positional.pieces, ::testing::ElementsAre("L:", "S:2/s", "L: ", "S:1/05d", "L:"));
}

TEST(MsgFmtScan, RefusesMalformedFormats)
{
   // The first two mix numbered and unnumbered specifiers, the third takes its width from an
   // argument, the next three end before a conversion, and the last has an unknown one.
   for (const char *format : {"%1$d %d", "%d %1$d", "%*d", "%", "%5", "%.3", "%y"}) {
      Split split;
      EXPECT_EQ(MsgFmt_Scan(NULL, RecordSpecifier, &split, format), -2) << format;
   }
}

TEST(MsgFmtParseWinStyle, NumberedSpecifiers)
{
   Split split;
   EXPECT_EQ(MsgFmt_ParseWinStyle(RecordLiteral, RecordSpecifier, &split, "%1 and %2!d!"), 0);
   // A number without a type between exclamation marks counts as a string, so "%1" is reported as
   // "s".
   EXPECT_THAT(split.pieces, ::testing::ElementsAre("L:", "S:1/s", "L: and ", "S:2/d", "L:"));

   Split escapes;
   EXPECT_EQ(MsgFmt_ParseWinStyle(RecordLiteral, RecordSpecifier, &escapes, "a%%b%!c%3"), 0);
   // A percent sign makes the next percent or exclamation mark literal, and each such escape
   // starts a new literal piece.
   EXPECT_THAT(escapes.pieces, ::testing::ElementsAre("L:a", "L:%b", "L:!c", "S:3/s", "L:"));

   // One format ends right after its percent sign, the other never closes its type.
   for (const char *format : {"x%", "%1!d"}) {
      Split bad;
      EXPECT_EQ(MsgFmt_ParseWinStyle(RecordLiteral, RecordSpecifier, &bad, format), -2) << format;
   }
}

TEST(MsgFmtSplitSpec, DecodesEveryPart)
{
   int position, flags, width, precision;
   char length, conversion;

   // The 14 characters are six flags, the width 12, the precision 7, the length "I64" and the
   // conversion "x". The 0 is read as a flag because it comes before the width.
   ASSERT_EQ(MsgFmt_SplitSpec("3", 1, "-#'+ 012.7I64x", 14, &position, &flags, &width, &precision,
                              &length, &conversion),
             0);
   EXPECT_EQ(position, 3);
   EXPECT_EQ(flags, MSGFMT_FLAG_MINUS | MSGFMT_FLAG_ALT | MSGFMT_FLAG_QUOTE | MSGFMT_FLAG_PLUS |
                       MSGFMT_FLAG_SPACE | MSGFMT_FLAG_ZERO);
   EXPECT_EQ(width, 12);
   EXPECT_EQ(precision, 7);
   EXPECT_EQ(length, 'L');
   EXPECT_EQ(conversion, 'x');

   struct {
      const char *type;
      // Every length is reduced to one character: "ll", "q" and "I64" all become L, and "hh"
      // becomes H to differ from "h". "I32" gives 0, the same as no length at all.
      char length;
   } lengths[] = {{"d", 0},    {"hhd", 'H'}, {"hd", 'h'}, {"lld", 'L'}, {"qd", 'L'}, {"I32d", 0},
                  {"Id", 'z'}, {"Zd", 'z'},  {"jd", 'j'}, {"td", 't'},  {"ld", 'l'}};
   for (const auto &c : lengths) {
      ASSERT_EQ(MsgFmt_SplitSpec("1", 1, c.type, (unsigned)strlen(c.type), &position, &flags,
                                 &width, &precision, &length, &conversion),
                0)
         << c.type;
      EXPECT_EQ(length, c.length) << c.type;
      // -1 means that the part was not given, which keeps it apart from a real 0.
      EXPECT_EQ(width, -1);
      EXPECT_EQ(precision, -1);
   }
   // In turn: nothing at all, a flag without a conversion, a character left over after the
   // conversion, a width alone and an unknown conversion.
   for (const char *bad : {"", "-", "dd", "5", "y"}) {
      EXPECT_EQ(MsgFmt_SplitSpec("1", 1, bad, (unsigned)strlen(bad), &position, &flags, &width,
                                 &precision, &length, &conversion),
                -2)
         << bad;
   }
   // Positions count from 1, so 0 is refused.
   EXPECT_EQ(
      MsgFmt_SplitSpec("0", 1, "d", 1, &position, &flags, &width, &precision, &length, &conversion),
      -2);
   // This position is too large for an int. It must be refused and not wrap round to some other
   // argument.
   EXPECT_EQ(MsgFmt_SplitSpec("99999999999", 11, "d", 1, &position, &flags, &width, &precision,
                              &length, &conversion),
             -2);
   EXPECT_EQ(position, -1);
}

TEST(MsgFmtGetArgs, KindsOfEachSpecifier)
{
   Gathered g = Gather("%d items", 5);
   ASSERT_TRUE(g.ok);
   ASSERT_EQ(g.count, 1);
   EXPECT_EQ(g.args[0].type, MSGFMT_ARG_INT32);
   EXPECT_EQ(g.args[0].v.signed32, 5);
   MsgFmt_FreeArgs(g.args, g.count);

   g = Gather("%2$s %1$d", 7, "x");
   ASSERT_TRUE(g.ok);
   ASSERT_EQ(g.count, 2);
   // Records are stored by position, not in the order the format names them, so the number 7 comes
   // first.
   EXPECT_EQ(g.args[0].type, MSGFMT_ARG_INT32);
   EXPECT_EQ(g.args[1].type, MSGFMT_ARG_STRING8);
   EXPECT_STREQ(g.args[1].v.string8, "x");
   // Gathering sets no replacement text; a caller may add one later.
   EXPECT_EQ(g.args[1].p.localString, nullptr);
   MsgFmt_FreeArgs(g.args, g.count);

   g = Gather("%lld %zu %p %f %ls %c", 1LL << 40, (size_t)3, (void *)&g, 1.5, L"w", 'c');
   ASSERT_TRUE(g.ok);
   ASSERT_EQ(g.count, 6);
   // A size_t is kept in a 64-bit record. "%c" gives a 32-bit integer, since a char is passed as
   // an int through variable arguments.
   const uint32_t kinds[] = {MSGFMT_ARG_INT64,   MSGFMT_ARG_INT64,    MSGFMT_ARG_PTR64,
                             MSGFMT_ARG_FLOAT64, MSGFMT_ARG_STRING32, MSGFMT_ARG_INT32};
   for (int i = 0; i < 6; i++) {
      EXPECT_EQ(g.args[i].type, kinds[i]) << i;
   }
   EXPECT_EQ(g.args[0].v.signed64, 1LL << 40);
   EXPECT_STREQ(g.args[4].v.string32, L"w");
   MsgFmt_FreeArgs(g.args, g.count);
}

TEST(MsgFmtGetArgs, CopiesStringsToTheirPrecision)
{
   Gathered g = Gather("%.3s %s", "abcdef", (const char *)NULL);
   ASSERT_TRUE(g.ok);
   // The precision is applied while gathering, so only "abc" is stored. A NULL string stays NULL
   // in its record and becomes "(null)" only when formatted.
   EXPECT_STREQ(g.args[0].v.string8, "abc");
   EXPECT_EQ(g.args[1].v.string8, nullptr);
   MsgFmt_FreeArgs(g.args, g.count);

   EXPECT_EQ(Roundtrip(NULL, "[%s]", (const char *)NULL), "[(null)]");
}

TEST(MsgFmtGetArgs, ErrorTextsBecomeErrorArguments)
{
   const char *text = Err_ErrnoToString(ENOENT);
   Gathered g = Gather("%s", text);
   ASSERT_TRUE(g.ok);
   // Text from Err_ErrnoToString is recorded as an error with its number, not as a plain string.
   // The text is kept as well, so "%s" still prints it.
   EXPECT_EQ(g.args[0].type, MSGFMT_ARG_ERRNO);
   EXPECT_EQ(g.args[0].e.platform, MSGFMT_ERROR_POSIX);
   EXPECT_EQ(g.args[0].e.number, ENOENT);
   EXPECT_STREQ(g.args[0].v.string8, text);
   MsgFmt_FreeArgs(g.args, g.count);
   EXPECT_EQ(Roundtrip(NULL, "<%s>", text), "<" + std::string(text) + ">");
}

TEST(MsgFmtGetArgs, ErrorTexts)
{
   // Each format is gathered with the integers 1 and 2. "%2$d" alone fails because nothing tells
   // the type of argument 1, which has to be read before argument 2.
   struct {
      const char *format;
      const char *error;
   } cases[] = {
      {"%1$d %d", "MsgFmt_GetArgs: error in format string"},
      {"%2$d", "MsgFmt_GetArgs: gap in arguments at position 1"},
      {"%1$d %1$s", "MsgFmtGetArg1: incompatible specifiers for argument 1, old type 1, new type "
                    "6, pos \"1\", type \"s\""},
      {"%Lf", "MsgFmtGetArg1: %Lf not supported, pos \"1\", type \"Lf\""},
      {"%n", "MsgFmtGetArg1: %n not supported, pos \"1\", type \"n\""},
      {"%*d", "MsgFmt_GetArgs: error in format string"},
      {"%I3d", "MsgFmtGetArg1: bad specifier, status -2, pos \"1\", type \"I3d\""},
   };
   for (const auto &c : cases) {
      Gathered g = Gather(c.format, 1, 2);
      // Only part of the text is compared, so more may follow it, such as the format itself.
      EXPECT_FALSE(g.ok) << c.format;
      EXPECT_THAT(g.error, HasSubstr(c.error)) << c.format;
   }
}

TEST(MsgFmtGetArgs, WithoutArgsTheArrayIsDropped)
{
   // Both results start with values that a successful call must replace, so the checks prove that
   // count and error are set even when no array is asked for.
   char *error = (char *)"unchanged";
   int count = -1;
   va_list none;
   auto call = [&](const char *format, ...) {
      va_start(none, format);
      Bool ok = MsgFmt_GetArgs(format, none, NULL, &count, &error, NULL, NULL);
      va_end(none);
      return ok;
   };
   EXPECT_TRUE(call("%s %d", "a", 1));
   EXPECT_EQ(count, 0);
   EXPECT_EQ(error, nullptr);
}

TEST(MsgFmtGetArgs, InACallerBuffer)
{
   // The records are placed directly in this buffer, so it needs their alignment.
   alignas(MsgFmtArg) char buffer[256];
   size_t size = sizeof buffer;
   MsgFmtArg *args;
   int count;
   char *error;
   auto call = [&](size_t room, const char *format, ...) {
      va_list arguments;
      // The size goes in as the room available and comes back as the bytes used, so it has to be
      // set again for every call.
      size = room;
      va_start(arguments, format);
      Bool ok = MsgFmt_GetArgs(format, arguments, &args, &count, &error, buffer, &size);
      va_end(arguments);
      return ok;
   };

   ASSERT_TRUE(call(sizeof buffer, "%s=%d", "key", 4));
   EXPECT_EQ((char *)args, buffer);
   EXPECT_EQ(count, 2);
   // Two records and the four bytes of "key" with its NUL. The string lies behind the records, in
   // the same buffer.
   EXPECT_EQ(size, 2 * sizeof(MsgFmtArg) + 4);
   EXPECT_STREQ(args[0].v.string8, "key");
   EXPECT_GE(args[0].v.string8, buffer + 2 * sizeof(MsgFmtArg));

   /* The records fit but the string does not: the error text is in the buffer. */
   ASSERT_FALSE(call(2 * sizeof(MsgFmtArg) + 2, "%s=%d", "key", 4));
   // In this form the error is not a heap string but lies in the caller's buffer, so it must not
   // be freed.
   EXPECT_EQ(error, buffer);
   EXPECT_THAT(std::string(error), HasSubstr("MsgFmt_GetArgs: out of memory"));

   // There is room for the first record but not for the second, and the error names the argument
   // that did not fit.
   ASSERT_FALSE(call(sizeof(MsgFmtArg) + 16, "%s=%d", "key", 4));
   EXPECT_STREQ(error, "MsgFmtGetArg1: out of memory at arg 2");
}

TEST(MsgFmtCopyArgs, CopiesStringsAndReplacementPointers)
{
   Gathered g = Gather("%s %d %s", "one", 2, (const char *)NULL);
   ASSERT_TRUE(g.ok);
   char replacement[] = "other";
   // The replacement is a local array, so neither copying nor freeing the records may treat it as
   // owned. The copy gets the same pointer, while the string itself is duplicated.
   g.args[0].p.localString = replacement;
   MsgFmtArg *copy = MsgFmt_CopyArgs(g.args, g.count);
   ASSERT_NE(copy, nullptr);
   EXPECT_NE(copy[0].v.string8, g.args[0].v.string8);
   EXPECT_STREQ(copy[0].v.string8, "one");
   EXPECT_EQ(copy[0].p.localString, replacement);
   EXPECT_EQ(copy[1].v.signed32, 2);
   EXPECT_EQ(copy[2].v.string8, nullptr);
   MsgFmt_FreeArgs(g.args, g.count);
   MsgFmt_FreeArgs(copy, g.count);
}

TEST(MsgFmtOffsets, RoundTripAndBadOffsets)
{
   alignas(MsgFmtArg) char block[256];
   size_t size = sizeof block;
   MsgFmtArg *args;
   int count;
   char *error;
   auto gather = [&](const char *format, ...) {
      va_list arguments;
      va_start(arguments, format);
      Bool ok = MsgFmt_GetArgs(format, arguments, &args, &count, &error, block, &size);
      va_end(arguments);
      return ok;
   };
   ASSERT_TRUE(gather("%s %s %d", "first", (const char *)NULL, 3));
   // After the call size holds the bytes used, so end lies just past the last string's NUL.
   const char *end = block + size;

   MsgFmt_ArgsToOffsets(args, count);
   // Offsets count from the start of the records, and the first string follows all three of them.
   // Offset 0 can therefore stand for a NULL string, as no string can begin there.
   EXPECT_EQ(args[0].v.offset, 3 * sizeof(MsgFmtArg));
   EXPECT_EQ(args[1].v.offset, 0u);
   const char *string;
   EXPECT_EQ(MsgFmt_OffsetToString(args, count, 0, end, &string), 0);
   EXPECT_STREQ(string, "first");
   EXPECT_EQ(MsgFmt_OffsetToString(args, count, 1, end, &string), 0);
   EXPECT_EQ(string, nullptr);
   EXPECT_EQ(MsgFmt_OffsetToString(args, count, 2, end, &string), -1) << "not a string";

   // The failed conversion below overwrites this record, so it is kept to be put back.
   MsgFmtArg saved = args[0];
   args[0].v.offset = 8; /* into the records */
   EXPECT_EQ(MsgFmt_OffsetsToArgs(args, count, end), -1);
   // A refused offset leaves NULL behind, so that it cannot be followed as a pointer.
   EXPECT_EQ(args[0].v.string8, nullptr);

   args[0] = saved;
   // With the end one byte earlier the closing NUL of "first" falls outside the block, so the
   // string is refused.
   EXPECT_EQ(MsgFmt_OffsetToString(args, count, 0, end - 1, &string), -1) << "no NUL in the block";
   EXPECT_EQ(MsgFmt_OffsetsToArgs(args, count, end), 0);
   EXPECT_STREQ(args[0].v.string8, "first");
}

TEST(MsgFmtFormat, MatchesTheEngine)
{
   // The decimal point and the grouping depend on the locale, so it is fixed for the whole test.
   zv::testing::LocaleScope c(zv::testing::kCLocale);
   EXPECT_EQ(Roundtrip(NULL, "%d|%5d|%-5d|%05d|%+d|% d", -42, 42, 42, 42, 42, 42),
             Engine("%d|%5d|%-5d|%05d|%+d|% d", -42, 42, 42, 42, 42, 42));
   EXPECT_EQ(Roundtrip(NULL, "%x %X %#x %o %#o %u", 255, 255, 255, 8, 8, -1),
             Engine("%x %X %#x %o %#o %u", 255, 255, 255, 8, 8, -1));
   // Short lengths cut the value down: 70000 as "%hd" prints 4464, which is 70000 - 65536, and 300
   // as "%hhu" prints 44.
   EXPECT_EQ(
      Roundtrip(NULL, "%lld %llx %ld %zu %hd %hhu", -(1LL << 40), 1LL << 40, -5L, (size_t)7, 70000,
                300),
      Engine("%lld %llx %ld %zu %hd %hhu", -(1LL << 40), 1LL << 40, -5L, (size_t)7, 70000, 300));
   EXPECT_EQ(
      Roundtrip(NULL, "%.3f %e %g %G %10.2f|%-8.1e|", 3.14159, 12345.678, 0.0001, 1e-5, 2.5, 1.5),
      Engine("%.3f %e %g %G %10.2f|%-8.1e|", 3.14159, 12345.678, 0.0001, 1e-5, 2.5, 1.5));
   EXPECT_EQ(
      Roundtrip(NULL, "%c%c %5s|%-5s|%.2s %ls %p", 'o', 'k', "ab", "cd", "xyz", L"wide",
                (void *)0x1f),
      Engine("%c%c %5s|%-5s|%.2s %ls %p", 'o', 'k', "ab", "cd", "xyz", L"wide", (void *)0x1f));
   // The width counts for a percent sign too: "%5%" gives four spaces and the sign, after the one
   // space in the format.
   EXPECT_EQ(Roundtrip("100%% %5%", ""), "100%     %") << "not conversions, as in the engine";
}

TEST(MsgFmtFormat, ArgumentsByPosition)
{
   EXPECT_EQ(Roundtrip("%2$s %1$d", "%d %s", 7, "x"), "x 7");
   // One argument may be used several times and another not at all.
   EXPECT_EQ(Roundtrip("%2$s-%2$s", "%d %s", 7, "x"), "x-x");
   // A string argument that starts with a message marker is printed without the marker and its id.
   EXPECT_EQ(Roundtrip("%1$s", "%s", "@&!*@*@(msg.x)shown"), "shown");
}

TEST(MsgFmtFormat, Failures)
{
   EXPECT_EQ(Roundtrip("%d %d", "%d", 1), "<NULL>") << "position outside the array";
   // The kind stored in the record has to suit the conversion; a mismatch fails the whole call and
   // nothing is printed.
   EXPECT_EQ(Roundtrip("%s", "%d", 1), "<NULL>") << "wrong kind";
   EXPECT_EQ(Roundtrip("%lld", "%d", 1), "<NULL>") << "64-bit needed";
   EXPECT_EQ(Roundtrip("%Lf", "%f", 1.0), "<NULL>") << "no long double";
   EXPECT_EQ(Roundtrip("%n", "%d", 1), "<NULL>");
   EXPECT_EQ(Roundtrip("%ls", "%s", "a"), "<NULL>");
   EXPECT_EQ(Roundtrip("%ld|%lu", "%d|%u", -3, 4u), "-3|4") << "32-bit records serve 'l'";
   // Gathering refuses a star, but the formatter takes the width from the records: 4, then the
   // value 9, padded with three spaces.
   EXPECT_EQ(Roundtrip("%*d|", "%d %d", 4, 9), "   9|");
}

TEST(MsgFmtFormat, NarrowStringPrecisionCutsBytes)
{
   /* The engine would back off to a whole character; the message formatter does not. */
   EXPECT_EQ(Roundtrip("%.2s", "%s", "a\xE2\x82\xAC"), "a\xE2");

   // The record is built by hand to give it a replacement text, which is printed in place of the
   // original string.
   MsgFmtArg arg{};
   arg.type = MSGFMT_ARG_STRING8;
   char original[] = "original";
   char replacement[] = "replaced";
   arg.v.string8 = original;
   arg.p.localString = replacement;
   EXPECT_EQ(TakeCString(MsgFmt_Asprintf(NULL, "[%s]", &arg, 1)), "[replaced]");
}

TEST(MsgFmtFormat, InfinityAndNaN)
{
   // NaN is printed without a sign: neither the plus and space flags nor a negative NaN adds
   // anything.
   EXPECT_EQ(Roundtrip("%+f|%+E|% g", "%f %f %f", NAN, -NAN, NAN), "nan|NAN|nan");
   // Infinity does take a sign, and the zero flag pads it with spaces: "%05f" gives two spaces and
   // "inf".
   EXPECT_EQ(Roundtrip("%+f|%-6E|%05f", "%f %f %f", INFINITY, -INFINITY, INFINITY),
             "+inf|-INF  |  inf");
}

TEST(MsgFmtFormat, FixedBufferAndGrouping)
{
   Gathered g = Gather("%s %d", "abcdefgh", 12);
   ASSERT_TRUE(g.ok);
   char buffer[5];
   // The result is the full length, 8 + 1 + 2 = 11, although the buffer holds only four characters
   // and the NUL. With size 0 the call still returns the length, here 8.
   EXPECT_EQ(MsgFmt_FormatInto(buffer, sizeof buffer, "%s %d", g.args, g.count), 11);
   EXPECT_STREQ(buffer, "abcd");
   EXPECT_EQ(MsgFmt_FormatInto(buffer, 0, "%s", g.args, g.count), 8);
   size_t length = 0;
   char *text = MsgFmt_Asprintf(&length, "", g.args, g.count);
   // An empty format is no failure: it gives an empty string to be freed, not NULL.
   EXPECT_EQ(length, 0u);
   EXPECT_EQ(TakeCString(text), "");
   MsgFmt_FreeArgs(g.args, g.count);

   // Grouping needs a locale that has a thousands separator. The quote flag groups the integer and
   // the whole part of the floating-point number alike.
   zv::testing::LocaleScope english(zv::testing::kUtf8Locale);
   EXPECT_EQ(Roundtrip(NULL, "%'d %'.1f", 1234567, 1234.5), "1,234,567 1,234.5");
}

} // namespace
