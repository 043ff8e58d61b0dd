/*
 * Dictionary files read and written back in temporary folders: layout and
 * comments kept, duplicates, syntax errors, encodings named by the file or
 * by a byte-order mark, metavariables, the problem-line limit, standard
 * input, and the failures a user is told about.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/public/dictionary.h"
#include "lib/public/fileIO.h"
#include "lib/public/msg.h"
#include "testing/Files.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Returns the text the dictionary would write to a file. The size it gets back counts the closing
// NUL, so the text is one byte shorter, and the buffer belongs to the caller, who frees it.
std::string
Written(Dictionary *dict)
{
   char *buffer = NULL;
   size_t size = 0;
   EXPECT_TRUE(Dictionary_WriteToBuffer(dict, &buffer, &size));
   std::string text(buffer, size - 1);
   EXPECT_EQ(buffer[size - 1], '\0');
   free(buffer);
   return text;
}

// Joins the ids with spaces. The list runs from newest to oldest, so each id goes in front of
// those gathered so far: a list holding B, then A, gives "B" and then "A B". A NULL list gives an
// empty string.
std::string
Ids(const MsgList *messages)
{
   std::string ids;
   for (const MsgList *m = messages; m != NULL; m = m->next) {
      ids = std::string(m->id) + (ids.empty() ? "" : " ") + ids;
   }
   return ids;
}

/* Loads a file written with the given text; the messages' ids oldest first go to *ids. */
Bool
LoadText(Dictionary *dict, const TempFolder &folder, const std::string &text, std::string *ids,
         UnicodeEncoding encoding = UNICODE_ENCODING_DEFAULT)
{
   // The same file name is used on each call, so one folder serves a test that loads several texts
   // in turn.
   auto path = folder.Write("file.cfg", text);
   MsgList *messages = NULL;
   // TRUE asks for the dictionary to be cleared first, so names from an earlier load cannot
   // satisfy a later check.
   Bool ok = DictionaryLoad(dict, path.c_str(), TRUE, encoding, &messages);
   *ids = Ids(messages);
   MsgList_Free(messages);
   return ok;
}

TEST(DictionaryFile, OnlyChangedLinesAreRewritten)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;
   ASSERT_TRUE(LoadText(dict, folder, "# comment\n\nb = plain   # note\na = \"1\"\n", &ids));
   EXPECT_EQ(ids, "");
   EXPECT_FALSE(Dictionary_IsModified(dict));

   // The setters take the value first and the name after it; the getters take the default first
   // and then the name.
   Dictionary_SetStringF(dict, "two", "a");
   EXPECT_TRUE(Dictionary_IsModified(dict));
   // The file named no encoding, so the writer adds a line for it, after the leading comment and
   // before the blank line. Line b keeps its missing quotes, its spacing and its note because its
   // value did not change.
   EXPECT_EQ(Written(dict),
             "# comment\n.encoding = \"UTF-8\"\n\nb = plain   # note\na = \"two\"\n");

   /* A new name goes after the file's lines; a removed one takes its line along. */
   Dictionary_SetLongF(dict, 7, "c");
   EXPECT_TRUE(Dictionary_Unset(dict, "b"));
   EXPECT_EQ(Written(dict), "# comment\n.encoding = \"UTF-8\"\n\na = \"two\"\nc = \"7\"\n");
   Dictionary_Free(dict);
}

TEST(DictionaryFile, WrittenFileReadsBackTheSame)
{
   TempFolder folder;
   std::string path = (folder / "prefs").string();
   Dictionary *dict = Dictionary_Create();
   // The value holds the two characters that need escaping, the quote and the bar, and a tab,
   // which does not.
   Dictionary_SetStringF(dict, "quote \" bar | tab \t end", "text");
   Dictionary_SetBoolF(dict, TRUE, "flag");
   Dictionary_SetDoubleF(dict, 0.1, "ratio");
   Dictionary_SetInt64F(dict, -5, "big");
   // The mode of a new file depends on the process's umask, so the test sets a known one for the
   // write and then puts the old one back.
   mode_t previous = umask(022);
   ASSERT_TRUE(Dictionary_WriteFile(dict, path.c_str()));
   umask(previous);
   // A successful write to a file clears the modified mark. A failed one leaves it set, as
   // WriteFileTellsTheUserWhyItFailed checks.
   EXPECT_FALSE(Dictionary_IsModified(dict));
   EXPECT_EQ(fs::status(path).permissions(), fs::perms(0754));
   Dictionary_Free(dict);

   dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(dict, path.c_str()));
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "text")), "quote \" bar | tab \t end");
   // The defaults passed here and below differ from the stored values, so a name lost on the way
   // through the file would show up as FALSE or 1.
   EXPECT_TRUE(Dictionary_GetBoolF(dict, FALSE, "flag"));
   EXPECT_EQ(Dictionary_GetDoubleF(dict, 1, "ratio"), 0.1);
   EXPECT_EQ(Dictionary_GetInt64F(dict, 1, "big"), -5);
   std::string text;
   {
      char *buffer = NULL;
      size_t size = 0;
      ASSERT_TRUE(Dictionary_WriteToBuffer(dict, &buffer, &size));
      text = buffer;
      free(buffer);
   }
   // A bar followed by two hex digits stands for a character by its code: 22 for the quote, 7C for
   // the bar itself. The numbers and the flag are held and written as quoted text, in the order
   // they were set.
   EXPECT_EQ(text, ".encoding = \"UTF-8\"\ntext = \"quote |22 bar |7C tab \t end\"\n"
                   "flag = \"TRUE\"\nratio = \"0.1\"\nbig = \"-5\"\n");
   Dictionary_Free(dict);
}

// Line a is read before the file's encoding is known and line b after it, so the two values are
// converted at different moments and must still end up alike.
TEST(DictionaryFile, AnEncodingNamedLateConvertsTheEarlierValuesOnce)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;
   ASSERT_TRUE(LoadText(dict, folder,
                        "a = \"caf\xE9\"\nconfig.encoding = \"ISO-8859-1\"\nb = \"\xFC\"\n", &ids));
   EXPECT_EQ(ids, "");
   // One conversion turns E9 into C3 A9. A second one would turn those two bytes into C3 83 C2 A9.
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "caf\xC3\xA9");
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "b")), "\xC3\xBC");
   // The getters return UTF-8, while this reports the encoding the file named, which the writer
   // goes by.
   EXPECT_EQ(Dictionary_GetEncoding(dict), UNICODE_ENCODING_ISO_8859_1);

   /* Unchanged, the file is written back in its own bytes with its encoding named. */
   EXPECT_EQ(Written(dict), ".encoding = \"ISO-8859-1\"\na = \"caf\xE9\"\nb = \"\xFC\"\n");

   /*
    * A changed value must be converted back, which the built-in converters cannot do for
    * ISO-8859-1: the file moves to UTF-8, every value with it.
    */
   Dictionary_SetStringF(dict, "\xE2\x82\xAC", "b");
   // The notice about the upgrade goes to the process's output, so the write runs in a child whose
   // output can be examined.
   auto outcome = RunCheckedInChild([&] {
      EXPECT_EQ(Written(dict),
                ".encoding = \"UTF-8\"\na = \"caf\xC3\xA9\"\nb = \"\xE2\x82\xAC\"\n");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("upgrading encoding from ISO-8859-1 to UTF-8"));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, ProblemsReadOnAndFailAtTheEnd)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;

   // The first definition wins. The second is reported and makes the load return FALSE, but
   // reading goes on, so b is still defined.
   EXPECT_FALSE(LoadText(dict, folder, "a = 1\na = 2\nb = 3\n", &ids));
   EXPECT_EQ(ids, "msg.dictionary.alreadyDefined");
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "1");
   EXPECT_TRUE(Dictionary_IsDefined(dict, "b"));
   Dictionary_SetLongF(dict, 4, "b");
   // The refused second line for a is kept in the layout and written back, though its value was
   // never taken.
   EXPECT_EQ(Written(dict), ".encoding = \"UTF-8\"\na = 1\na = 2\nb = \"4\"\n");

   /* A syntax error stops the load at once. */
   EXPECT_FALSE(LoadText(dict, folder, "a = 1\nnot a line\nb = 3\n", &ids));
   EXPECT_EQ(ids, "msg.dictionary.read.syntaxError");
   // The line for b comes after the bad one and is never reached. The b set to 4 above is gone as
   // well, since the load cleared the dictionary first.
   EXPECT_FALSE(Dictionary_IsDefined(dict, "b"));

   /* A metavariable of another name is dropped; the names must be ASCII. */
   EXPECT_TRUE(LoadText(dict, folder, ".other = x\na = 1\n", &ids));
   // The unknown metavariable is no error, but it does not survive a rewrite: the load succeeds
   // and the line is missing from the output.
   EXPECT_EQ(Written(dict), ".encoding = \"UTF-8\"\na = 1\n");
   EXPECT_FALSE(LoadText(dict, folder, "n\xC3\xA9 = 1\n", &ids));
   EXPECT_EQ(ids, "msg.dictionary.nameNotASCII");
   EXPECT_FALSE(LoadText(dict, folder, "config.encoding = \"no-such\"\n", &ids));
   EXPECT_EQ(ids, "msg.dictionary.unknownEncoding");
   Dictionary_Free(dict);
}

TEST(DictionaryFile, TheHundredAndFirstProblemLineStopsTheLoad)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;

   // The first line defines a, so each of the following ones is a problem line. The load fails in
   // both rounds; what differs is whether it gets as far as the last line.
   for (int problems : {100, 101}) {
      std::string text = "a = 1\n";
      for (int i = 0; i < problems; i++) {
         text += "a = 2\n";
      }
      text += "last = 1\n";
      auto outcome = RunCheckedInChild([&] {
         EXPECT_FALSE(LoadText(dict, folder, text, &ids));
         // With 100 problem lines the reader still reaches "last". With 101 it gives up before it.
         EXPECT_EQ(Dictionary_IsDefined(dict, "last"), problems == 100);
      });
      EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
      // The message about too many duplicates is looked for in the child's output, and it may
      // appear only in the round with 101.
      EXPECT_EQ(outcome.output.find("too many duplicate entries") != std::string::npos,
                problems == 101);
   }
   Dictionary_Free(dict);
}

TEST(DictionaryFile, AByteOrderMarkMeansUtf8)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;

   // The mark overrules the ISO-8859-1 default given by the caller. The literal is split after the
   // mark because the letter a is a hex digit and would otherwise be read as part of the escape
   // \xBF.
   ASSERT_TRUE(LoadText(dict, folder,
                        "\xEF\xBB\xBF"
                        "a = \"caf\xC3\xA9\"\n",
                        &ids, UNICODE_ENCODING_ISO_8859_1));
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "caf\xC3\xA9");
   EXPECT_EQ(Dictionary_GetEncoding(dict), UNICODE_ENCODING_UTF8);

   ASSERT_TRUE(LoadText(dict, folder, "a = \"caf\xC3\xA9\"\n", &ids, UNICODE_ENCODING_ISO_8859_1));
   // Without the mark the caller's default applies, and each byte is taken as a character of its
   // own: C3 becomes C3 83 and A9 becomes C2 A9.
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "caf\xC3\x83\xC2\xA9");

   /* Bytes that are not UTF-8 under a UTF-8 default fail the load, named in the message. */
   EXPECT_FALSE(LoadText(dict, folder, "a = \"caf\xE9\"\n", &ids, UNICODE_ENCODING_UTF8));
   // Two messages come from one failure, the undecodable input first and the unsuitable default
   // second. When the file itself names the encoding, the id is msg.dictionary.badEncodedInput
   // instead.
   EXPECT_EQ(ids, "msg.dictionary.badEncodedInputNoLine msg.dictionary.badDefaultEncoding");
   Dictionary_Free(dict);
}

/* Every name and text value the dictionary holds, "name=value". */
std::vector<std::string>
HeldValues(Dictionary *dict)
{
   std::vector<std::string> held;
   // The callback captures nothing, so that it can be passed as a plain function pointer; the
   // vector reaches it through the data argument.
   Dictionary_Iterate(
      dict,
      [](const char *name, const char *text, uint32_t, void *data) {
         static_cast<std::vector<std::string> *>(data)->push_back(std::string(name) + "=" +
                                                                  (text == NULL ? "" : text));
      },
      &held, FALSE);
   return held;
}

/*
 * A load that fails keeps what it read, decoded: a value its encoding cannot
 * decode is dropped rather than held in raw bytes, which every later
 * conversion of the dictionary's text would meet (a change to UTF-16 ended
 * the process on them).
 */
TEST(DictionaryFile, AFailedLoadHoldsOnlyUtf8)
{
   // The encoding is the default handed to the load, and held lists what must remain in the
   // dictionary after it has failed. In the third case only the syntax error is reported, yet the
   // undecodable value is dropped all the same.
   struct Case {
      const char *what;
      std::string text;
      UnicodeEncoding encoding;
      std::string ids;
      std::vector<std::string> held;
   } cases[] = {
      {"bytes the default cannot decode",
       "a = \"caf\xE9\"\nb = ok\n",
       UNICODE_ENCODING_UTF8,
       "msg.dictionary.badEncodedInputNoLine msg.dictionary.badDefaultEncoding",
       {"b=ok"}},
      {"a syntax error before the encoding is settled",
       "a = \"caf\xE9\"\nnot a line\n",
       UNICODE_ENCODING_ISO_8859_1,
       "msg.dictionary.read.syntaxError",
       {"a=caf\xC3\xA9"}},
      {"a syntax error after bytes the default cannot decode",
       "a = \"caf\xE9\"\nb = ok\nnot a line\n",
       UNICODE_ENCODING_UTF8,
       "msg.dictionary.read.syntaxError",
       {"b=ok"}},
      {"a syntax error after a byte-order mark",
       "\xEF\xBB\xBF"
       "a = \"caf\xC3\xA9\"\nnot a line\n",
       UNICODE_ENCODING_US_ASCII,
       "msg.dictionary.read.syntaxError",
       {"a=caf\xC3\xA9"}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      TempFolder folder;
      // Each case gets a new dictionary, so the values compared below can come only from its own
      // failed load.
      Dictionary *dict = Dictionary_Create();
      std::string ids;
      EXPECT_FALSE(LoadText(dict, folder, c.text, &ids, c.encoding));
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(HeldValues(dict), c.held);

      // Changing to UTF-16 and back takes the held text through a conversion each way. This runs
      // in a child because raw bytes left behind could end the process, and that has to show as a
      // failed case and not stop the whole test run.
      auto outcome = RunCheckedInChild([&] {
         EXPECT_TRUE(Dictionary_ChangeEncoding(dict, UNICODE_ENCODING_UTF16_LE));
         EXPECT_TRUE(Dictionary_ChangeEncoding(dict, UNICODE_ENCODING_UTF8));
         // E9 directly before the closing quote would be the raw ISO-8859-1 byte. A decoded value
         // ends in A9 there, so it does not match.
         EXPECT_EQ(Written(dict).find("\xE9\""), std::string::npos);
      });
      EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
      Dictionary_Free(dict);
   }

   /* A text parsed into a dictionary follows the same rule. */
   Dictionary *dict = Dictionary_Create();
   // FF cannot occur in UTF-8, so a is dropped and the parse fails, while b on the next line is
   // still taken. The caller passes NULL for the messages and learns of the failure from the
   // result alone.
   EXPECT_FALSE(
      DictionaryParseBuffer(dict, "a = \"\xFF\"\nb = ok\n", FALSE, UNICODE_ENCODING_UTF8, NULL));
   EXPECT_EQ(HeldValues(dict), std::vector<std::string>{"b=ok"});
   Dictionary_Free(dict);
}

// Only the values are taken as wide text; names, quotes and line ends remain single bytes. The
// characters expected here therefore come from pairs of ASCII letters.
TEST(DictionaryFile, WideEncodingsTakeValuesAsTheBytesBeforeTheirNul)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;

   /* Named first: each value is checked and converted as it is read. */
   ASSERT_TRUE(
      LoadText(dict, folder, "config.encoding = \"UTF-16LE\"\na = \"hi\"\nb = \"\"\n", &ids))
      << ids;
   // The letters h and i are the bytes 68 69. Read low byte first they make 6968, which is E6 A5
   // A8 in UTF-8.
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "\xE6\xA5\xA8"); /* U+6968 */
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "b")), "");

   /* Named last: the values read raw are converted once the encoding is known. */
   ASSERT_TRUE(LoadText(dict, folder, "a = \"hi\"\nconfig.encoding = \"UTF-16BE\"\n", &ids)) << ids;
   // The same two bytes read high byte first make 6869, which is E6 A1 A9 in UTF-8.
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "\xE6\xA1\xA9"); /* U+6869 */

   /* Three bytes are no UTF-16, one byte no UTF-32: the value is refused, not read past. */
   EXPECT_FALSE(LoadText(dict, folder, ".encoding = \"UTF-16LE\"\na = \"abc\"\n", &ids));
   // The encoding comes before the value in this file and after it in the next, and both orders
   // must report the same id.
   EXPECT_EQ(ids, "msg.dictionary.badEncodedInput");
   EXPECT_FALSE(LoadText(dict, folder, "a = \"x\"\n.encoding = \"UTF-32LE\"\n", &ids));
   EXPECT_EQ(ids, "msg.dictionary.badEncodedInput");
   Dictionary_Free(dict);
}

/* Writes text into a FIFO from a thread, as a program at its other end would. */
class FifoWriter {
 public:
   // Opening a FIFO for writing waits until someone opens it for reading, so it has to happen on a
   // thread of its own. The path and the text are held by value in the thread's function and do
   // not depend on the caller's arguments.
   FifoWriter(const fs::path &fifo, std::string text)
       : thread_([fifo, text = std::move(text)] {
            FILE *stream = fopen(fifo.c_str(), "w");
            ASSERT_NE(stream, nullptr);
            fwrite(text.data(), 1, text.size(), stream);
            fclose(stream);
         })
   {
   }
   // Waits for the writer to finish, since destroying a thread that is still joinable ends the
   // process. Something must open the FIFO for reading while this object lives, or the wait has no
   // end.
   ~FifoWriter()
   {
      thread_.join();
   }

 private:
   std::thread thread_;
};

// To look for a byte-order mark the reader must take the first bytes, and a FIFO cannot be rewound
// to give them back. The cases check that those bytes still reach the parser when they are not a
// mark.
TEST(DictionaryFile, AStreamThatCannotSeekKeepsItsFirstBytes)
{
   TempFolder folder;
   fs::path fifo = folder / "fifo";
   ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
   Dictionary *dict = Dictionary_Create();
   MsgList *messages = NULL;

   // The encoding is not passed to the load. It only tells the checks what to expect:
   // UNICODE_ENCODING_UNKNOWN marks the text whose load must fail.
   struct Case {
      const char *text;
      UnicodeEncoding encoding;
   } cases[] = {
      {"a = 1\nb = 2\n", UNICODE_ENCODING_UTF8},
      {"\xEF\xBB\xBF"
       "a = 1\nb = 2\n",
       UNICODE_ENCODING_UTF8},
      {"\xEF\xBB", UNICODE_ENCODING_UNKNOWN}, /* no mark, and no definition either */
   };
   for (const Case &c : cases) {
      {
         // The inner block ends the writer's life before the results are checked, so its thread is
         // done with the FIFO before the next case opens it again.
         FifoWriter writer(fifo, c.text);
         EXPECT_EQ(Dictionary_LoadWithMsgList(dict, fifo.c_str(), &messages),
                   c.encoding != UNICODE_ENCODING_UNKNOWN)
            << c.text;
      }
      if (c.encoding != UNICODE_ENCODING_UNKNOWN) {
         EXPECT_EQ(Dictionary_GetLongF(dict, 0, "a"), 1) << c.text;
         EXPECT_EQ(Dictionary_GetLongF(dict, 0, "b"), 2) << c.text;
      } else {
         EXPECT_EQ(Ids(messages), "msg.dictionary.read.syntaxError");
      }
      MsgList_Free(messages);
      // The list has just been freed, so the pointer is reset before the next load is given its
      // address.
      messages = NULL;
   }
   Dictionary_Free(dict);
}

TEST(DictionaryFile, ALineLongerThan64KiBIsASyntaxError)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   std::string ids;
   // The opening a = " takes five bytes and the closing quote one, so 65536 - 6 letters fill the
   // line to exactly 64 KiB, not counting the line end.
   std::string longest = "a = \"" + std::string(64 * 1024 - 6, 'x') + "\"";
   ASSERT_EQ(longest.size(), 64u * 1024);

   ASSERT_TRUE(LoadText(dict, folder, longest + "\nb = 1\n", &ids)) << ids;
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "b"), 1);
   // Both lines are one byte over the limit, 65537 bytes. The second is a comment, which shows
   // that the limit applies to comments too.
   for (const std::string &tooLong : {longest + "x", "#" + longest}) {
      EXPECT_FALSE(LoadText(dict, folder, "b = 1\n" + tooLong + "\nc = 1\n", &ids));
      EXPECT_EQ(ids, "msg.dictionary.read.syntaxError");
      // The load stops at the long line, so the definition after it is not read.
      EXPECT_FALSE(Dictionary_IsDefined(dict, "c"));
   }

   /* A device that never ends a line stops the load instead of exhausting memory. */
   fs::create_symlink("/dev/zero", folder / "zero");
   MsgList *messages = NULL;
   // The device yields zero bytes without end and never a newline, so only the limit on line
   // length brings this load to a finish.
   auto outcome = RunCheckedInChild([&] {
      EXPECT_FALSE(Dictionary_LoadWithMsgList(dict, (folder / "zero").c_str(), &messages));
      EXPECT_EQ(Ids(messages), "msg.dictionary.read.syntaxError");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   Dictionary_Free(dict);
}

TEST(DictionaryFile, StandardInputIsReadWithoutAMarkCheck)
{
   TempFolder folder;
   auto path = folder.Write("in", "a = 1\n");
   // Replacing stdin affects the whole process, so it is done in a child and the test runner keeps
   // its own.
   auto outcome = RunCheckedInChild([&] {
      ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
      Dictionary *dict = Dictionary_Create();
      MsgList *messages = NULL;
      // A path of "-" stands for standard input.
      EXPECT_TRUE(Dictionary_LoadWithMsgList(dict, "-", &messages));
      EXPECT_EQ(Dictionary_GetLongF(dict, 0, "a"), 1);
      Dictionary_Free(dict);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(DictionaryFile, LoadFailuresLeaveTheDictionaryAsItWas)
{
   TempFolder folder;
   fs::create_directory(folder / "dir");
   Dictionary *dict = Dictionary_Create();
   // This entry shows whether a load that could not start has cleared the dictionary anyway.
   Dictionary_SetLongF(dict, 1, "kept");

   struct Case {
      std::string path;
      const char *id;
   } cases[] = {
      {(folder / "none").string(), "msg.dictionary.load.openFailed"},
      {(folder / "dir").string(), "msg.dictionary.load.isDirectory"},
   };
   for (const Case &c : cases) {
      MsgList *messages = NULL;
      EXPECT_FALSE(Dictionary_LoadWithMsgList(dict, c.path.c_str(), &messages));
      EXPECT_EQ(Ids(messages), c.id);
      MsgList_Free(messages);
      EXPECT_EQ(Dictionary_GetLongF(dict, 0, "kept"), 1);
   }
   /* No path: nothing to read, and the dictionary is cleared as asked. */
   EXPECT_TRUE(DictionaryLoad(dict, NULL, FALSE, UNICODE_ENCODING_DEFAULT, NULL));
   // The call above passed FALSE for clearing, so the entry is still there. The next entry point
   // takes no such flag and clears, even with no path to read.
   EXPECT_TRUE(Dictionary_IsDefined(dict, "kept"));
   EXPECT_TRUE(Dictionary_LoadWithMsgList(dict, NULL, NULL));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "kept"));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, AppendMergesAndBuffersParse)
{
   TempFolder folder;
   auto second = folder.Write("second", "b = 2\na = 9\n");
   Dictionary *dict = Dictionary_Create();
   MsgList *messages = NULL;

   // The first line ends in CR LF and the second in LF alone; both are accepted, and the CR does
   // not become part of the value.
   ASSERT_TRUE(Dictionary_LoadFromBufferWithMsgList(dict, "a = 1\r\n# c\n", FALSE, &messages));
   // Appending does not clear, so a from the buffer meets a from the file. That makes the result
   // FALSE, but a keeps the value 1 and the new name b is taken.
   EXPECT_FALSE(Dictionary_AppendWithMsgList(dict, second.c_str(), &messages));
   EXPECT_EQ(Ids(messages), "msg.dictionary.alreadyDefined");
   MsgList_Free(messages);
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "a"), 1);
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "b"), 2);

   messages = NULL;
   EXPECT_FALSE(Dictionary_LoadFromBufferWithMsgList(dict, "x = 1\nx = 2\n", FALSE, &messages));
   // A duplicate found in a buffer has its own id, since there is no file to name in the message.
   EXPECT_EQ(Ids(messages), "msg.dictionary.alreadyDefinedNoFile");
   MsgList_Free(messages);
   EXPECT_TRUE(Dictionary_LoadFromBufferWithMsgList(dict, NULL, FALSE, NULL));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, FileIOHandlesAndTheAtomicRewrite)
{
   TempFolder folder;
   auto path = folder.Write("f", "# head\na = 1\n");
   // The mode is set explicitly so that the check after the rewrite can tell whether it was
   // carried over.
   ASSERT_EQ(chmod(path.c_str(), 0640), 0);
   FileIOHandle file;
   FileIO_Invalidate(&file);
   // The same handle is read from and later rewritten, so it is opened for both.
   ASSERT_EQ(
      FileIO_Open(&file, path.c_str(), FileIOFlagRead | FileIOFlagWrite, FileIOActionExisting),
      FileIOStatus::Success);
   Dictionary *dict = Dictionary_Create();
   MsgList *messages = NULL;

   ASSERT_TRUE(Dictionary_LoadFromFileIOWithMsgList(dict, &file, &messages));
   // Seeking by zero from the current place returns the offset: the load has left the handle at
   // the start of the file.
   EXPECT_EQ(FileIO_Seek(&file, 0, FileIOSeekCurrent), 0);
   Dictionary_SetLongF(dict, 2, "a");
   ASSERT_TRUE(Dictionary_WriteToFileIO(dict, &file, NULL, &messages));
   // The list is still NULL, so neither the load nor the write has added a message.
   EXPECT_EQ(messages, nullptr);
   EXPECT_EQ(folder.Read("f"), "# head\n.encoding = \"UTF-8\"\na = \"2\"\n");
   EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
   // The rewrite must leave no helper file behind in the folder.
   EXPECT_EQ(folder.Names(), std::vector<std::string>{"f"});

   /* The alias loads as the entry point it is named after. */
   ASSERT_TRUE(Dictionary_LoadFromFileIOWithMsgListAlias(dict, &file, &messages));
   // The value 2 is read through the handle opened before the rewrite, so that handle must give
   // access to the new contents and not the old ones.
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "a"), 2);
   EXPECT_EQ(FileIO_Seek(&file, 0, FileIOSeekCurrent), 0);
   FileIO_Close(&file);
   // A NULL handle counts as nothing to read: the call succeeds and the dictionary is cleared, as
   // with a NULL path.
   EXPECT_TRUE(Dictionary_LoadFromFileIO(dict, NULL, UNICODE_ENCODING_DEFAULT, NULL));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "a"));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, WriteFileAndItsAliasWriteTheSame)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   Dictionary_SetLongF(dict, 1, "a");
   ASSERT_TRUE(Dictionary_WriteFile(dict, (folder / "one").c_str()));
   ASSERT_TRUE(Dictionary_WriteFileAlias(dict, (folder / "two").c_str()));
   EXPECT_EQ(folder.Read("two"), folder.Read("one"));
   EXPECT_EQ(folder.Read("one"), ".encoding = \"UTF-8\"\na = \"1\"\n");
   // The folder does not exist, so the file cannot be opened. There is no message list to pass
   // here, and the reason is taken from the pending messages instead, as a list the caller frees.
   EXPECT_FALSE(Dictionary_WriteFileAlias(dict, (folder / "no/such/dir/f").c_str()));
   MsgList *pending = Msg_TakePending();
   EXPECT_EQ(Ids(pending), "msg.dictionary.open");
   MsgList_Free(pending);
   Dictionary_Free(dict);
}

TEST(DictionaryFile, WriteFileTellsTheUserWhyItFailed)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   Dictionary_SetLongF(dict, 1, "a");
   Msg_Reset(FALSE);

   EXPECT_FALSE(Dictionary_WriteFile(dict, (folder / "no/such/dir/f").c_str()));
   MsgList *pending = Msg_TakePending();
   EXPECT_EQ(Ids(pending), "msg.dictionary.open");
   MsgList_Free(pending);
   // The changes have not reached a file, so the dictionary must still count as modified.
   EXPECT_TRUE(Dictionary_IsModified(dict));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, HeaderAndInterpreterLines)
{
   TempFolder folder;
   Dictionary *dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromBufferWithMsgList(dict, "a = 1\n", FALSE, NULL));
   // The array has no separate length; the NULL marks its end.
   const char *header[] = {"# one", "# two", NULL};

   Dictionary_PrependHeaderLines(header, dict);
   // Adding the same header again changes nothing: the expected text below holds each line once.
   Dictionary_PrependHeaderLines(header, dict);
   EXPECT_TRUE(Dictionary_AddInterpreterLine(dict, "/bin/sh"));
   // FALSE says that the line was already there and nothing was added.
   EXPECT_FALSE(Dictionary_AddInterpreterLine(dict, "/bin/sh"));
   // The interpreter line goes above the header although it was added later, because a system
   // honours #! only in the first two bytes of a file.
   EXPECT_EQ(Written(dict), "#!/bin/sh\n# one\n# two\n.encoding = \"UTF-8\"\na = 1\n");

   auto path = folder.Write("script", "x");
   ASSERT_EQ(chmod(path.c_str(), 0640), 0);
   EXPECT_TRUE(Dictionary_MakeExecutable(path.c_str()));
   // Owner and group gain the execute bit, 6 to 7 and 4 to 5, while others, who had no access,
   // still have none. Setting the bit for everyone would give 0751.
   EXPECT_EQ(fs::status(path).permissions(), fs::perms(0750));
   EXPECT_FALSE(Dictionary_MakeExecutable((folder / "none").c_str()));
   Dictionary_Free(dict);
}

TEST(DictionaryFile, DerivedFileNames)
{
   Dictionary *dict = Dictionary_Create();
   Dictionary_SetStringF(dict, "other.log", "log.file");
   Dictionary_SetStringF(dict, "", "empty");

   // The two name parts are joined with a dot, so log.file is looked up, and its value other.log
   // is placed in the folder of /a/b.cfg.
   EXPECT_EQ(TakeCString(Dictionary_DeriveFileName(dict, "/a/b.cfg", "log", "file")),
             "/a/other.log");
   // With NULL as the second part the first is the whole name. An empty value gives no file name,
   // just like an undefined one.
   EXPECT_EQ(Dictionary_DeriveFileName(dict, "/a/b.cfg", "empty", NULL), nullptr);
   EXPECT_EQ(Dictionary_DeriveFileName(dict, "/a/b.cfg", "none", NULL), nullptr);
   Dictionary_Free(dict);
}

TEST(DictionaryFile, SavedCopiesOfAnOpenFile)
{
   TempFolder folder;
   std::string path = folder.Write("settings.cfg", "a = \"1\"\nb = \"2\"\n");
   FileIOHandle file;

   FileIO_Invalidate(&file);
   ASSERT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagRead, FileIOActionExisting),
             FileIOStatus::Success);
   // The offset is moved off the start to check two things: saving a copy leaves it at 5, and the
   // copy still holds the file from its first byte.
   ASSERT_EQ(FileIO_Seek(&file, 5, FileIOSeekBegin), 5);
   // EXDEV is set beforehand only to be recognised afterwards; saving a copy must leave the
   // caller's errno as it found it.
   errno = EXDEV;
   DictionarySaveFileCopy(&file);
   EXPECT_EQ(errno, EXDEV);
   EXPECT_EQ(FileIO_Seek(&file, 0, FileIOSeekCurrent), 5);
   DictionarySaveFileCopy(&file);

   std::vector<std::string> copies;
   for (const auto &entry : fs::directory_iterator(folder.path())) {
      if (entry.path().filename() != "settings.cfg") {
         copies.push_back(entry.path().filename());
         EXPECT_EQ(zv::testing::ReadFile(entry.path()), "a = \"1\"\nb = \"2\"\n");
      }
   }
   // A directory is listed in no particular order, so the names are sorted before they are
   // compared.
   std::sort(copies.begin(), copies.end());
   ASSERT_EQ(copies.size(), 2u);
   /* The numbers count the process's calls, consecutive here. */
   int first = std::atoi(copies[0].c_str() + strlen("settings.cfg-copy-"));
   EXPECT_EQ(copies[0], "settings.cfg-copy-" + std::to_string(first));
   EXPECT_EQ(copies[1], "settings.cfg-copy-" + std::to_string(first + 1));
   FileIO_Close(&file);
}

TEST(DictionaryFile, ACopyThatCannotBeSavedIsAWarning)
{
   TempFolder folder;
   std::string path = folder.Write("settings.cfg", "a = \"1\"\n");

   // The warning is written to the process's output, so the call runs in a child. Its exit code of
   // 0 shows that the failed copy did not end the process.
   auto outcome = RunCheckedInChild([&] {
      FileIOHandle file;
      FileIO_Invalidate(&file);
      /* Written-only: the copy cannot read it. */
      ASSERT_EQ(FileIO_Open(&file, path.c_str(), FileIOFlagWrite, FileIOActionExisting),
                FileIOStatus::Success);
      errno = EXDEV;
      DictionarySaveFileCopy(&file);
      // The caller's errno is kept on the failing path as well.
      EXPECT_EQ(errno, EXDEV);
      FileIO_Close(&file);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(
      outcome.output,
      HasSubstr("Warning: DictionarySaveFileCopy: Unable to save a copy of " + path + "\n"));
}

} // namespace
