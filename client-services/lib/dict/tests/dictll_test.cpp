/*
 * The line grammar of dictionary files: which lines are definitions, what
 * their values unescape to, line ends, the written form and the
 * byte-order mark.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/public/dictll.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::TakeCString;
using zv::testing::TempFolder;

namespace {

// One row of the parse table. Rows that are not definitions leave both expected strings NULL, and
// value is compared only when name is set.
struct ParseCase {
   const char *text;
   const char *name; // NULL: not a definition
   const char *value;
};

TEST(DictLine, DefinitionsAndNot)
{
   // A bar with two hex digits of either case stands for one byte: |22 is the double quote, and
   // |7c and |7C are both the bar itself. An escape that is cut short or not hex stays as typed,
   // as in "|4" and "|zz". An empty value, bare or quoted, still makes a definition, while an
   // empty name does not.
   const ParseCase cases[] = {
      {"name = word # comment", "name", "word"},
      {"name=word", "name", "word"},
      {"  name\t=\t\"two words # kept\"  # comment", "name", "two words # kept"},
      {"name =", "name", ""},
      {"name = \"\"", "name", ""},
      {"name = \"say |22hi|22\"", "name", "say \"hi\""},
      {"name = |7c|7C", "name", "||"},
      {"name = \"|\"", "name", "|"},
      {"name = \"|4\"", "name", "|4"},
      {"name = \"|zz\"", "name", "|zz"},
      {"name = word second", NULL, NULL},
      {"name = \"unclosed", NULL, NULL},
      {"= value", NULL, NULL},
      {"name value", NULL, NULL},
      {"# comment", NULL, NULL},
      {" ", NULL, NULL},
      {"name = \"x\" y", NULL, NULL},
   };
   for (const ParseCase &c : cases) {
      char *line, *name, *value;
      // None of the texts holds a line end, so the parser must consume the whole text and return
      // the position just past it.
      const char *next = DictLine_Parse(c.text, strlen(c.text), &line, &name, &value);
      EXPECT_EQ(next, c.text + strlen(c.text)) << c.text;
      EXPECT_EQ(TakeCString(line), c.text);
      if (c.name == NULL) {
         EXPECT_EQ(name, nullptr) << c.text;
         EXPECT_EQ(value, nullptr) << c.text;
         // Freeing matters only when an expectation above has failed, since free does nothing on
         // NULL.
         free(name);
         free(value);
      } else {
         EXPECT_EQ(TakeCString(name), c.name) << c.text;
         EXPECT_EQ(TakeCString(value), c.value) << c.text;
      }
   }
}

TEST(DictLine, TextLinesEndAtLfOrCrLf)
{
   // The CR LF pair ends the first line, the lone CR stays inside the second, and the last line is
   // returned although nothing ends it.
   const char text[] = "a = 1\r\nb = 2\rc\nlast";
   const char *p = text;
   const char *end = text + strlen(text);
   std::string lines;
   char *line, *name, *value;

   // Each call returns where the next line starts, so the loop is over once that reaches the end
   // of the text.
   while (p != NULL && p < end) {
      p = DictLine_Parse(p, (size_t)(end - p), &line, &name, &value);
      lines += TakeCString(line) + "|";
      free(name);
      free(value);
   }
   EXPECT_EQ(lines, "a = 1|b = 2\rc|last|");
   // With no bytes left there is no line at all: both the returned position and the line are NULL,
   // unlike a blank line, which is a line.
   EXPECT_EQ(DictLine_Parse(text, 0, &line, &name, &value), nullptr);
   EXPECT_EQ(line, nullptr);
}

// A stream also ends a line at a lone CR, which the text parser keeps as data, so "b = 2\rc = 3"
// gives two definitions here.
TEST(DictLine, StreamLinesEndAtLfCrOrCrLf)
{
   TempFolder folder;
   auto path = folder.Write("f", "a = 1\r\nb = 2\rc = 3\n\nlast");
   FILE *stream = fopen(path.c_str(), "r");
   ASSERT_NE(stream, nullptr);
   std::string seen;
   char *line, *name, *value;
   int status;

   // The last line has no line end and must still come back as OK; the end of the file is reported
   // only by the call after it.
   while ((status = DictLine_Read(stream, &line, &name, &value)) == DICTLINE_READ_OK) {
      // A NULL name prints as "-", which makes the empty line show up as "[-]" instead of
      // vanishing from the result.
      seen += TakeCString(line) + "[" + (name != NULL ? TakeCString(name) : "-") + "]|";
      free(value);
   }
   EXPECT_EQ(status, DICTLINE_READ_EOF);
   EXPECT_EQ(seen, "a = 1[a]|b = 2[b]|c = 3[c]|[-]|last[-]|");
   fclose(stream);
}

TEST(DictLine, WritesEscapesButKeepsTabsAndHighBytes)
{
   DynBuf out;
   DynBuf_Init(&out);
   ASSERT_TRUE(DictLine_Format(&out, "n", "a\"b|c\td\x01\x7f\xc3\xa9\n"));
   // Without a name the text is written as it is, unquoted; without a value, the name gets an
   // empty quoted one.
   ASSERT_TRUE(DictLine_Format(&out, NULL, "# plain"));
   ASSERT_TRUE(DictLine_Format(&out, "empty", NULL));
   EXPECT_EQ(std::string(out.data, out.size),
             "n = \"a|22b|7Cc\td|01|7F\xc3\xa9|0A\"\n# plain\nempty = \"\"\n");

   /* What is written reads back as it was. */
   char *line, *name, *value;
   // Only the first of the three lines is parsed. The value's own newline was written as |0A, so
   // the definition still fits on one line.
   DictLine_Parse(out.data, out.size, &line, &name, &value);
   EXPECT_EQ(TakeCString(value), "a\"b|c\td\x01\x7f\xc3\xa9\n");
   free(line);
   free(name);
   DynBuf_Destroy(&out);
}

TEST(DictLine, ByteOrderMark)
{
   TempFolder folder;
   auto marked = folder.Write("bom", "\xEF\xBB\xBFx = 1\n");
   // Two of the mark's three bytes are not a mark, so both must still be readable afterwards,
   // starting with 0xEF.
   auto plain = folder.Write("plain", "\xEF\xBBx = 1\n");
   FILE *stream = fopen(marked.c_str(), "r");
   EXPECT_TRUE(DictLine_SkipBom(stream));
   EXPECT_EQ(fgetc(stream), 'x');
   fclose(stream);
   stream = fopen(plain.c_str(), "r");
   EXPECT_FALSE(DictLine_SkipBom(stream));
   EXPECT_EQ(fgetc(stream), 0xEF);
   fclose(stream);
   EXPECT_FALSE(DictLine_SkipBom(stdin));
}

/* A stream over the read end of a pipe that already holds text (and its end). */
FILE *
PipeHolding(const std::string &text)
{
   int ends[2];
   EXPECT_EQ(pipe(ends), 0);
   // The text is written before anything reads, so it has to fit in the pipe's buffer or this call
   // would block.
   EXPECT_EQ(write(ends[1], text.data(), text.size()), (ssize_t)text.size());
   // Closing the write end lets the reader see the end of the data; otherwise the loop that reads
   // to EOF would wait forever.
   close(ends[1]);
   return fdopen(ends[0], "r");
}

TEST(DictLine, AStreamThatCannotSeekGetsThePeekedBytesBack)
{
   // The marked text is split into two literals because "a" is a hex digit and would be taken into
   // the \xBF escape. The short texts end the stream in the middle of the check for a mark.
   struct Case {
      std::string text;
      bool marked;
      std::string rest;
   } cases[] = {
      {"a = 1\n", false, "a = 1\n"},
      {"\xEF\xBB\xBF"
       "a\n",
       true, "a\n"},
      {"\xEF\xBBx\n", false, "\xEF\xBBx\n"},
      {"\xEF", false, "\xEF"},
      {"", false, ""},
   };
   for (const Case &c : cases) {
      FILE *stream = PipeHolding(c.text);
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(DictLine_SkipBom(stream), c.marked) << c.text;
      std::string rest;
      // The int keeps a byte such as 0xEF distinct from EOF.
      for (int ch; (ch = fgetc(stream)) != EOF;) {
         rest += (char)ch;
      }
      EXPECT_EQ(rest, c.rest) << c.text;
      fclose(stream);
   }
}

TEST(DictLine, AStreamLineIsBoundedTo64KiB)
{
   TempFolder folder;
   std::string longest(DICTLINE_MAX_LENGTH, 'x');
   // The first line is exactly at the limit and must pass; the second is two characters over it.
   auto path = folder.Write("long", longest + "\n" + longest + "yz\n");
   FILE *stream = fopen(path.c_str(), "r");
   ASSERT_NE(stream, nullptr);
   char *line, *name, *value;

   ASSERT_EQ(DictLine_Read(stream, &line, &name, &value), DICTLINE_READ_OK);
   EXPECT_EQ(TakeCString(line), longest);
   free(name);
   free(value);
   // A line over the limit returns its first DICTLINE_MAX_LENGTH characters and is not parsed, so
   // name and value stay NULL.
   ASSERT_EQ(DictLine_Read(stream, &line, &name, &value), DICTLINE_READ_TOO_LONG);
   EXPECT_EQ(TakeCString(line), longest);
   EXPECT_EQ(name, nullptr);
   EXPECT_EQ(value, nullptr);
   EXPECT_EQ(fgetc(stream), 'y') << "the rest of the line stays unread";
   fclose(stream);
}

} // namespace
