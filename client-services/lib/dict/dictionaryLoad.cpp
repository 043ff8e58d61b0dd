/*
 * Reading dictionary files: from a path (or standard input), from an open
 * file I/O handle, or from a text. Each line is parsed as a definition; a
 * duplicate reads on and fails the load at its end, a syntax error stops it,
 * and more than 100 problem lines stop it too. Values stay in the file's raw
 * bytes until its encoding is settled (by an encoding metavariable, or once
 * all lines are in: UTF-8 first after a byte-order mark, then the caller's
 * default), then become UTF-8 once.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/dictll.h"
#include "lib/public/err.h"
#include "lib/public/fileIO.h"
#include "lib/public/log.h"
#include "lib/public/msg.h"
#include "lib/public/posix.h"
#include "lib/public/util.h"

// Fills a dictionary from a path, an open handle or a text in memory. Streams are read by
// DictionaryReadLines and texts by DictionaryParseBuffer; both pass the split lines to
// DictionaryParseReadLine, which adds the entries and the kept lines. The dictionary carries the
// state of the load: loadingFileName and lineNumber choose the wording of messages, and encoding
// tells whether the held values are still raw bytes or already UTF-8. After the last line
// DictionarySettleEncoding has to run, and if it fails DictionaryKeepDecodable drops what cannot
// be decoded.
#define VERIFY_SOURCE_FILE "lib/user/dictionary"
#include "lib/public/csVerify.h"

namespace {

/* What one read line did to the load. */
enum ParseResult { kAccepted = 0, kProblem = 1, kFatal = 2 };

// Counts duplicates and refused encoding lines together, since both come back as kProblem. Only
// DictionaryReadLines applies it; DictionaryParseBuffer has no such limit.
constexpr int kMaxProblemLines = 100;

// Compared without regard to case. A line defining one of these sets the encoding and becomes
// neither an entry nor a kept line.
const char *const kEncodingNames[] = {"config.encoding", "preferences.encoding", "jwlist.encoding",
                                      "snapshot.encoding", ".encoding"};

} // namespace

static Bool DictionaryLoadPath(Dictionary *dict, const char *path, Bool clearFirst,
                               UnicodeEncoding defaultEncoding, Bool regularOnly,
                               MsgList **messages);
static FILE *DictionaryOpen(const char *path, Bool regularOnly, MsgList **messages);
static Bool DictionaryReadLines(Dictionary *dict, FILE *stream, UnicodeEncoding defaultEncoding,
                                MsgList **messages);
static ParseResult DictionaryParseReadLine(Dictionary *dict, const char *line, const char *name,
                                           const char *value, MsgList **messages);
static void DictionarySyntaxError(Dictionary *dict, const char *line, MsgList **messages);
static Bool DictionarySettleEncoding(Dictionary *dict, Bool hadBom, UnicodeEncoding defaultEncoding,
                                     MsgList **messages);
static Bool DictionaryReadStopped(Dictionary *dict, Bool hadBom, UnicodeEncoding defaultEncoding);
static void DictionaryKeepDecodable(Dictionary *dict, UnicodeEncoding defaultEncoding);
static Bool DictionarySetInputEncoding(Dictionary *dict, const char *name,
                                       UnicodeEncoding defaultEncoding, MsgList **messages);
static void BadInput(Dictionary *dict, const char *name, const char *value,
                     UnicodeEncoding encoding, MsgList **messages);
static bool IsEncodingName(const char *name);
static bool IsAscii(const char *text);
static bool IsBlankOrComment(const char *line);
static char *Escaped(const char *text, UnicodeEncoding encoding);
static ptrdiff_t ByteLength(const char *bytes);

// With regularOnly FALSE a FIFO or a device may be read too; a directory is still refused by
// DictionaryOpen.
Bool
DictionaryLoad(Dictionary *dict, const char *path, Bool clearFirst, UnicodeEncoding defaultEncoding,
               MsgList **messages)
{
   return DictionaryLoadPath(dict, path, clearFirst, defaultEncoding, FALSE, messages);
}

Bool
Dictionary_LoadWithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoad(dict, path, TRUE, UNICODE_ENCODING_DEFAULT, messages);
}

Bool
Dictionary_LoadRegularFileWithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoadPath(dict, path, TRUE, UNICODE_ENCODING_DEFAULT, TRUE, messages);
}

// UTF-8 is only the fallback here: an encoding line in the file is met first and wins.
Bool
Dictionary_LoadUtf8WithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoad(dict, path, TRUE, UNICODE_ENCODING_UTF8, messages);
}

// Nothing is cleared, so a name the dictionary already holds counts as a duplicate and keeps its
// old value. An encoding settled by an earlier load also stays, and the new values are decoded
// with it.
Bool
Dictionary_AppendWithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoad(dict, path, FALSE, UNICODE_ENCODING_DEFAULT, messages);
}

// For callers without a message list: the messages are gathered locally, handed on by
// Msg_AppendMsgList and freed, whether or not the load succeeded.
Bool
Dictionary_Load(Dictionary *dict, const char *path)
{
   MsgList *messages = NULL;
   Bool ok = Dictionary_LoadWithMsgList(dict, path, &messages);

   Msg_AppendMsgList(messages);
   MsgList_Free(messages);
   return ok;
}

// The dictionary is emptied before anything can fail, so a failed seek leaves it empty, whereas a
// path that cannot be opened leaves the old content. A NULL handle gives an empty dictionary and
// TRUE.
Bool
Dictionary_LoadFromFileIO(Dictionary *dict, FileIOHandle *handle, UnicodeEncoding defaultEncoding,
                          MsgList **messages)
{
   FILE *stream;
   Bool ok;

   DictionaryClear(dict);
   if (handle == NULL) {
      return TRUE;
   }
   dict->loadingFileName = Util_SafeStrdup(FileIO_Filename(handle));
   // Reading starts at the beginning of the file wherever the handle stood before.
   if (FileIO_Seek(handle, 0, FileIOSeekBegin) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.loadFile.seekFailed)Cannot seek file \"%s\": %s.\n",
                     dict->loadingFileName, Err_LastErrorString());
      ok = FALSE;
   } else if ((stream = FileIO_DescriptorToStream(handle)) == NULL) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.loadFileStream.failed)Cannot open file stream \"%s\": "
                     "%s.\n",
                     dict->loadingFileName, Err_LastErrorString());
      ok = FALSE;
   } else {
      ok = DictionaryReadLines(dict, stream, defaultEncoding, messages);
      fclose(stream);
      FileIO_Seek(handle, 0, FileIOSeekBegin);
   }
   // Success and both failures meet here. A name left set would make a later load from a text
   // report its problems as if they came from this file.
   free(dict->loadingFileName);
   dict->loadingFileName = NULL;
   return ok;
}

Bool
Dictionary_LoadFromFileIOWithMsgList(Dictionary *dict, FileIOHandle *handle, MsgList **messages)
{
   return Dictionary_LoadFromFileIO(dict, handle, UNICODE_ENCODING_DEFAULT, messages);
}

Bool
Dictionary_LoadFromFileIOWithMsgListAlias(Dictionary *dict, FileIOHandle *handle,
                                          MsgList **messages)
{
   return Dictionary_LoadFromFileIOWithMsgList(dict, handle, messages);
}

// Unlike DictionaryReadLines, this goes on to the next line even after kFatal; a result other than
// kAccepted only turns the return value to FALSE. A NULL text returns TRUE before the clear, so
// the dictionary is then left as it was even without append.
Bool
DictionaryParseBuffer(Dictionary *dict, const char *text, Bool append,
                      UnicodeEncoding defaultEncoding, MsgList **messages)
{
   const char *p = text;
   const char *end;
   Bool ok = TRUE;

   if (text == NULL) {
      return TRUE;
   }
   if (!append) {
      DictionaryClear(dict);
   }
   end = text + strlen(text);
   dict->lineNumber = 0;
   while (p != NULL && p < end) {
      char *line;
      char *name;
      char *value;

      // The result is where the next line starts; NULL or the end of the text finishes the loop.
      // The three strings are made anew for each line and freed below, once the dictionary has its
      // own copies.
      p = DictLine_Parse(p, (size_t)(end - p), &line, &name, &value);
      ParseResult result = DictionaryParseReadLine(dict, line, name, value, messages);
      DictionaryFreeString(line);
      DictionaryFreeString(name);
      DictionaryFreeString(value);
      if (result != kAccepted) {
         ok = FALSE;
      }
   }
   dict->lineNumber = 0;
   // No byte-order mark is looked for in a text, so hadBom is FALSE and only the default encoding
   // is tried.
   if (!DictionarySettleEncoding(dict, FALSE, defaultEncoding, messages)) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badDefaultEncodingNoFile)Failed to decode the "
                     "dictionary in the default character encoding.\n");
      DictionaryKeepDecodable(dict, defaultEncoding);
      ok = FALSE;
   }
   return ok;
}

Bool
Dictionary_LoadFromBufferWithMsgList(Dictionary *dict, const char *text, Bool append,
                                     MsgList **messages)
{
   return DictionaryParseBuffer(dict, text, append, UNICODE_ENCODING_DEFAULT, messages);
}

// The caller gets only the result, so the messages go both to Msg_AppendMsgList and to the log
// before they are freed.
Bool
Dictionary_LoadFromBufferWithEncoding(Dictionary *dict, const char *text, Bool append,
                                      UnicodeEncoding encoding)
{
   MsgList *messages = NULL;
   Bool ok = DictionaryParseBuffer(dict, text, append, encoding, &messages);

   Msg_AppendMsgList(messages);
   MsgList_Log(messages);
   MsgList_Free(messages);
   return ok;
}

Bool
Dictionary_LoadFromBuffer(Dictionary *dict, const char *text, Bool append)
{
   return Dictionary_LoadFromBufferWithEncoding(dict, text, append, UNICODE_ENCODING_DEFAULT);
}

/* DictionaryLoad, reading only a regular file when asked. */
static Bool
DictionaryLoadPath(Dictionary *dict, const char *path, Bool clearFirst,
                   UnicodeEncoding defaultEncoding, Bool regularOnly, MsgList **messages)
{
   FILE *stream;
   Bool ok;

   // No path means nothing to read, which is a success; clearFirst is still honoured and leaves an
   // empty dictionary.
   if (path == NULL) {
      if (clearFirst) {
         DictionaryClear(dict);
      }
      return TRUE;
   }
   if (strcmp(path, "-") == 0) {
      stream = stdin;
      // From here on path is only the name shown in messages.
      path = "<stdin>";
   } else {
      stream = DictionaryOpen(path, regularOnly, messages);
      if (stream == NULL) {
         return FALSE;
      }
   }
   // Cleared only once the file is open, so a missing or refused file costs the caller none of the
   // present content.
   if (clearFirst) {
      DictionaryClear(dict);
   }
   dict->loadingFileName = Util_SafeStrdup(path);
   ok = DictionaryReadLines(dict, stream, defaultEncoding, messages);
   free(dict->loadingFileName);
   dict->loadingFileName = NULL;
   // Standard input belongs to the whole process, so it stays open.
   if (stream != stdin) {
      fclose(stream);
   }
   return ok;
}

/*
 * Opens path for reading; NULL after the log line and the message of the
 * failure. A regular-only open never waits (a FIFO without a writer) and
 * refuses anything but a regular file (a FIFO, a device that never ends).
 */
static FILE *
DictionaryOpen(const char *path, Bool regularOnly, MsgList **messages)
{
   FILE *stream;
   struct stat info;

   if (regularOnly) {
      int fd = Posix_Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

      stream = fd < 0 ? NULL : fdopen(fd, "r");
      if (fd >= 0 && stream == NULL) {
         // A failed fdopen leaves the descriptor open, so it must be closed here. close may change
         // errno, and the message below reports the last error, so fdopen's reason is put back.
         int error = errno;

         close(fd);
         errno = error;
      }
   } else {
      stream = Posix_Fopen(path, "r");
   }
   if (stream == NULL) {
      Log("%s: Cannot open file \"%s\": %s.\n", "DictionaryLoad", path, Err_LastErrorString());
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n", path,
                     Err_LastErrorString());
      return NULL;
   }
   // Asks about the open stream and not the path, so the file examined is the very one that will
   // be read, even if the path is renamed in between.
   if (fstat(fileno(stream), &info) != 0) {
      Log("%s: Unable to get information about file \"%s\": %s.\n", "DictionaryLoad", path,
          Err_LastErrorString());
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.load.statFailed)Unable to get information about "
                     "file \"%s\": %s.\n",
                     path, Err_LastErrorString());
      fclose(stream);
      return NULL;
   }
   // Opening a directory with "r" can succeed on POSIX systems and fail only at the first read, so
   // it is caught here with a clear message.
   if (S_ISDIR(info.st_mode)) {
      Log("%s: \"%s\" is a directory.\n", "DictionaryLoad", path);
      MsgList_Append(messages, "@&!*@*@(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n",
                     path);
      fclose(stream);
      return NULL;
   }
   if (regularOnly && !S_ISREG(info.st_mode)) {
      Log("%s: \"%s\" is not a regular file.\n", "DictionaryLoad", path);
      MsgList_Append(
         messages, "@&!*@*@(msg.dictionary.load.notRegular)\"%s\" is not a regular file.\n", path);
      fclose(stream);
      return NULL;
   }
   return stream;
}

// TRUE needs three things: the stream was read to its end, no line was a problem, and the values
// could be decoded. Each way out after the first read leaves the encoding settled, so entries kept
// from a failed load can be used like others.
static Bool
DictionaryReadLines(Dictionary *dict, FILE *stream, UnicodeEncoding defaultEncoding,
                    MsgList **messages)
{
   int problems = 0;
   Bool hadBom;

   dict->lineNumber = 0;
   // Has to come before the first line is read, or the mark would be taken as part of that line.
   // Whether there was one is needed again when the encoding is settled.
   hadBom = DictLine_SkipBom(stream);
   for (;;) {
      char *line;
      char *name;
      char *value;
      int status = DictLine_Read(stream, &line, &name, &value);

      if (status == DICTLINE_READ_EOF) {
         break;
      }
      if (status == DICTLINE_READ_ERROR) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n",
                        dict->loadingFileName, dict->lineNumber, Err_LastErrorString());
         return DictionaryReadStopped(dict, hadBom, defaultEncoding);
      }
      // This line never reaches DictionaryParseReadLine, which does the counting, so it is counted
      // here to give the message the right number.
      if (status == DICTLINE_READ_TOO_LONG) {
         dict->lineNumber++;
         DictionarySyntaxError(dict, line, messages);
         DictionaryFreeString(line);
         return DictionaryReadStopped(dict, hadBom, defaultEncoding);
      }
      if (status != DICTLINE_READ_OK) {
         NOT_IMPLEMENTED();
      }
      ParseResult result = DictionaryParseReadLine(dict, line, name, value, messages);
      DictionaryFreeString(line);
      DictionaryFreeString(name);
      DictionaryFreeString(value);
      if (result == kFatal) {
         return DictionaryReadStopped(dict, hadBom, defaultEncoding);
      }
      // The count goes up before it is compared: the 100th problem makes it 100, which is not over
      // the limit, and the 101st stops the load.
      if (result == kProblem && ++problems > kMaxProblemLines) {
         Log("%s: \"%s\" line %d: too many duplicate entries in dictionary, quitting.\n",
             __FUNCTION__, dict->loadingFileName, dict->lineNumber);
         return DictionaryReadStopped(dict, hadBom, defaultEncoding);
      }
   }
   // What follows concerns the whole file and not its last line; 0 makes the message branches
   // choose the wording without a line number.
   dict->lineNumber = 0;
   /* Settled even after problem lines, so what was read is UTF-8 like every held value. */
   if (!DictionarySettleEncoding(dict, hadBom, defaultEncoding, messages)) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badDefaultEncoding)An error occurred while decoding "
                     "file \"%s\" using the default character encoding.\n",
                     dict->loadingFileName);
      // The failed attempt converted nothing and left the encoding unknown, which is the state
      // this call needs to do its work.
      DictionaryKeepDecodable(dict, defaultEncoding);
      return FALSE;
   }
   return problems == 0;
}

/*
 * A load stopped before its end keeps what it read, and what it keeps is
 * UTF-8 like every held value: decoded as a load that reached its end would
 * be (the messages of that attempt are not the load's), else value by value.
 */
static Bool
DictionaryReadStopped(Dictionary *dict, Bool hadBom, UnicodeEncoding defaultEncoding)
{
   MsgList *attempt = NULL;
   Bool settled;

   dict->lineNumber = 0;
   settled = DictionarySettleEncoding(dict, hadBom, defaultEncoding, &attempt);
   MsgList_Free(attempt);
   if (!settled) {
      DictionaryKeepDecodable(dict, defaultEncoding);
   }
   return FALSE;
}

/*
 * After a failed load whose values the default encoding cannot all decode:
 * each value it can decode becomes UTF-8, and each it cannot is dropped with
 * its line, so no raw bytes stay to trip a later conversion. The dictionary
 * then has the default encoding, as its values came from it.
 */
static void
DictionaryKeepDecodable(Dictionary *dict, UnicodeEncoding defaultEncoding)
{
   UnicodeEncoding encoding = Unicode_ResolveEncoding(defaultEncoding);
   DictionaryEntry *next;

   // A known encoding means the values are UTF-8 already, and decoding them again would garble
   // them: "é" is the bytes C3 A9, which read as Latin-1 would become the two characters "Ã©".
   if (dict->encoding != UNICODE_ENCODING_UNKNOWN) {
      return;
   }
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = next) {
      // Taken before the body runs, because DictionaryRemoveEntry frees e.
      next = e->next;
      // Typed entries and NULL texts hold no bytes to decode, so they stay as they are.
      if (!DictionaryHoldsText(e)) {
         continue;
      }
      if (!Unicode_IsBufferValid(e->value.text, ByteLength(e->value.text), encoding)) {
         DictionaryRemoveEntry(dict, e);
         continue;
      }
      char *converted = Unicode_AllocWithLength(e->value.text, ByteLength(e->value.text), encoding);

      DictionaryFreeString(e->value.text);
      e->value.text = converted;
   }
   dict->encoding = encoding;
}

// Sorts one line into its kind and acts on it; the caller still owns the strings. kAccepted and
// kProblem let a stream load go on, while kFatal ends it: a syntax error, a name that is not
// ASCII, or a value invalid in the settled encoding. The order of the tests matters, as noted at
// each.
static ParseResult
DictionaryParseReadLine(Dictionary *dict, const char *line, const char *name, const char *value,
                        MsgList **messages)
{
   DictionaryEntry *entry;

   // Counted before any test, so messages number lines from 1.
   dict->lineNumber++;
   if (name == NULL) {
      if (IsBlankOrComment(line)) {
         // Blank lines and comments are kept in their place with no entry tied to them.
         DictionaryAddLine(dict, line, NULL, FALSE);
         return kAccepted;
      }
      DictionarySyntaxError(dict, line, messages);
      return kFatal;
   }
   // Tested before the leading dot below, or ".encoding" would be passed over as an unrecognized
   // metavariable. The line's value is the encoding name; a refused one is only a problem, and
   // reading goes on.
   if (IsEncodingName(name)) {
      return DictionarySetInputEncoding(dict, value, UNICODE_ENCODING_DEFAULT, messages) ? kAccepted
                                                                                         : kProblem;
   }
   // Logged and passed over without failing the load. The line is not added to the line list, so
   // the dictionary keeps no trace of it.
   if (name[0] == '.') {
      char *shown = Escaped(name, UNICODE_ENCODING_US_ASCII);
      Log("%s: \"%s\" line %d: unrecognized metavariable \"%s\"\n", __FUNCTION__,
          dict->loadingFileName == NULL ? "" : dict->loadingFileName, dict->lineNumber, shown);
      free(shown);
      return kAccepted;
   }
   if (DictionaryLookup(dict, name) != NULL) {
      if (dict->loadingFileName == NULL) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.alreadyDefinedNoFile)Variable \"%s\" is already "
                        "defined.\n",
                        name);
      } else if (dict->lineNumber < 1) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary .alreadyDefinedNoLine)File \"%s\": Variable "
                        "\"%s\" is already defined.\n",
                        dict->loadingFileName, name);
      } else {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.alreadyDefined)File \"%s\" line %d: Variable "
                        "\"%s\" is already defined.\n",
                        dict->loadingFileName, dict->lineNumber, name);
      }
      // The first definition wins: its entry keeps its value and its own line, and the duplicate's
      // line is kept with no entry.
      DictionaryAddLine(dict, line, NULL, FALSE);
      return kProblem;
   }
   // Only values are ever converted to UTF-8, never names, so a name with other bytes would stay
   // in the file's raw encoding.
   if (!IsAscii(name)) {
      char *shown = Escaped(name, UNICODE_ENCODING_US_ASCII);
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.nameNotASCII)File \"%s\" line %d: Variable \"%s\" is "
                     "not valid ASCII.\n",
                     dict->loadingFileName == NULL ? "" : dict->loadingFileName, dict->lineNumber,
                     shown);
      free(shown);
      return kFatal;
   }
   if (dict->encoding != UNICODE_ENCODING_UNKNOWN) {
      if (!Unicode_IsBufferValid(value, ByteLength(value), dict->encoding)) {
         BadInput(dict, name, value, dict->encoding, messages);
         return kFatal;
      }
      char *converted = Unicode_AllocWithLength(value, ByteLength(value), dict->encoding);
      // Takes the address of the string pointer, as DICT_ANY is a text type. The entry gets its
      // own copy, so the converted string is freed right after.
      entry = DictionaryAddEntry(dict, name, &converted, DICT_ANY, FALSE);
      DictionaryFreeString(converted);
   } else {
      entry = DictionaryAddEntry(dict, name, &value, DICT_ANY, FALSE);
   }
   DictionaryAddLine(dict, line, entry, FALSE);
   return kAccepted;
}

/* The log line and the message of a line that is no definition, comment or blank. */
static void
DictionarySyntaxError(Dictionary *dict, const char *line, MsgList **messages)
{
   // The line is raw bytes whose encoding may not be known yet, so it is escaped as US-ASCII for
   // the log. The message to the caller leaves the text out.
   char *shown = Escaped(line, UNICODE_ENCODING_US_ASCII);

   Log("%s: syntax error with line, \"%s\".\n", "DictionaryParseReadLine", shown);
   free(shown);
   if (dict->loadingFileName == NULL) {
      MsgList_Append(messages, "@&!*@*@(msg.dictionary.read.syntaxErrorNoFile)Syntax error.\n");
   } else if (dict->lineNumber < 1) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.read.syntaxErrorNoLine)File \"%s\": Syntax "
                     "error.\n",
                     dict->loadingFileName);
   } else {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax "
                     "error.\n",
                     dict->loadingFileName, dict->lineNumber);
   }
}

/* Settles a still unknown encoding once every line is in: UTF-8 first after a BOM, then the
 * default. */
static Bool
DictionarySettleEncoding(Dictionary *dict, Bool hadBom, UnicodeEncoding defaultEncoding,
                         MsgList **messages)
{
   // An encoding line, or an earlier load that was appended to, has decided already; that outranks
   // both the byte-order mark and the default.
   if (dict->encoding != UNICODE_ENCODING_UNKNOWN) {
      return TRUE;
   }
   // Skipped when the default is UTF-8 itself, since the call at the end then makes the same
   // attempt and its messages reach the caller.
   if (hadBom && Unicode_ResolveEncoding(defaultEncoding) != UNICODE_ENCODING_UTF8) {
      MsgList *attempt = NULL;
      // A failure here changes no value, so the default can still be tried on the same raw bytes.
      // The messages go to a list of their own, because a mark that proves misleading is no error
      // if the default works.
      Bool ok = DictionarySetInputEncoding(dict, NULL, UNICODE_ENCODING_UTF8, &attempt);

      MsgList_Free(attempt);
      if (ok) {
         return TRUE;
      }
   }
   return DictionarySetInputEncoding(dict, NULL, defaultEncoding, messages);
}

/* Settles the dictionary's encoding from a name (or the default when name is NULL). */
static Bool
DictionarySetInputEncoding(Dictionary *dict, const char *name, UnicodeEncoding defaultEncoding,
                           MsgList **messages)
{
   UnicodeEncoding encoding;

   if (name != NULL) {
      encoding = Unicode_EncodingNameToEnum(name);
      // A negative result must be stopped here, before it could be stored as the dictionary's
      // encoding. The encoding set so far, if any, stays in force.
      if (encoding < 0 || !Unicode_IsEncodingValid(encoding)) {
         if (dict->loadingFileName == NULL) {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.unknownEncodingNoFile)Character encoding "
                           "\"%s\" is not supported.\n",
                           name);
         } else if (dict->lineNumber < 1) {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.unknownEncodingNoLine)File \"%s\": Character "
                           "encoding \"%s\" is not supported.\n",
                           dict->loadingFileName, name);
         } else {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.unknownEncoding)File \"%s\" (line %d) "
                           "specifies a character encoding (%s) that is not supported.\n",
                           dict->loadingFileName, dict->lineNumber, name);
         }
         return FALSE;
      }
   } else {
      encoding = Unicode_ResolveEncoding(defaultEncoding);
   }
   // Naming the same encoding twice is accepted, and returning here keeps the values from being
   // converted a second time.
   if (dict->encoding == encoding) {
      return TRUE;
   }
   // The held values are UTF-8 by now and their raw bytes are gone, so a different encoding can no
   // longer be applied to them.
   if (dict->encoding != UNICODE_ENCODING_UNKNOWN) {
      const char *existing = DictionaryEncodingName(dict->encoding);

      if (dict->loadingFileName == NULL) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.hasEncodingNoFile)The dictionary already has "
                        "encoding \"%s\".\n",
                        existing);
      } else if (dict->lineNumber < 1) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.hasEncodingNoLine)File \"%s\" already has "
                        "encoding \"%s\".\n",
                        dict->loadingFileName, existing);
      } else {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.hasEncoding)File \"%s\" (line %d) already has "
                        "encoding \"%s\".\n",
                        dict->loadingFileName, dict->lineNumber, existing);
      }
      return FALSE;
   }
   // All values are checked before the first is converted. Converting in the same pass could fail
   // halfway and leave some values in UTF-8 and others raw, with nothing to tell them apart; this
   // way a failure leaves every value raw and the encoding unknown, as DictionarySettleEncoding
   // and DictionaryKeepDecodable rely on.
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (DictionaryHoldsText(e) &&
          !Unicode_IsBufferValid(e->value.text, ByteLength(e->value.text), encoding)) {
         BadInput(dict, e->name, e->value.text, encoding, messages);
         return FALSE;
      }
   }
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (DictionaryHoldsText(e)) {
         char *converted =
            Unicode_AllocWithLength(e->value.text, ByteLength(e->value.text), encoding);

         DictionaryFreeString(e->value.text);
         e->value.text = converted;
      }
   }
   // Set last, when every text value is UTF-8; from now on DictionaryParseReadLine converts new
   // values itself.
   dict->encoding = encoding;
   return TRUE;
}

/* The bad-input message for a value that is not valid in encoding. */
static void
BadInput(Dictionary *dict, const char *name, const char *value, UnicodeEncoding encoding,
         MsgList **messages)
{
   // The value is not valid in this encoding, so it is escaped before it goes into a message. The
   // copy is freed at the end.
   char *shown = Escaped(value, encoding);

   if (dict->loadingFileName == NULL) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badEncodedInputNoFile)Value \"%s\" for variable "
                     "\"%s\" is not valid in encoding \"%s\".\n",
                     shown, name, DictionaryEncodingName(encoding));
   } else if (dict->lineNumber < 1) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badEncodedInputNoLine)File \"%s\": Value \"%s\" for "
                     "variable \"%s\" is not valid in encoding \"%s\".\n",
                     dict->loadingFileName, shown, name, DictionaryEncodingName(encoding));
   } else {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badEncodedInput)File \"%s\" line %d: Value \"%s\" for "
                     "variable \"%s\" is not valid in encoding \"%s\".\n",
                     dict->loadingFileName, dict->lineNumber, shown, name,
                     DictionaryEncodingName(encoding));
   }
   free(shown);
}

static bool
IsEncodingName(const char *name)
{
   for (const char *n : kEncodingNames) {
      if (strcasecmp(name, n) == 0) {
         return true;
      }
   }
   return false;
}

static bool
IsAscii(const char *text)
{
   // Read as unsigned: where char is signed, a byte such as 0xE9 would be negative and never reach
   // 0x80.
   for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
      if (*p >= 0x80) {
         return false;
      }
   }
   return true;
}

// Skips leading spaces and tabs, then looks at one character: "  # note" and a line of tabs alone
// give true, while "note" gives false and so becomes a syntax error in DictionaryParseReadLine.
static bool
IsBlankOrComment(const char *line)
{
   while (*line == ' ' || *line == '\t') {
      line++;
   }
   return *line == '\0' || *line == '#';
}

// The result is a new string for the caller to free and is not NULL even when the escaping gives
// none, so it can go straight to a "%s".
static char *
Escaped(const char *text, UnicodeEncoding encoding)
{
   char *escaped = Unicode_EscapeBuffer(text, ByteLength(text), encoding);

   return escaped != NULL ? escaped : Util_SafeStrdup("");
}

/*
 * The length of a value or line as read: a byte string ending at its one NUL
 * whatever the encoding, so a UTF-16 or UTF-32 file is never measured in its
 * wider zero units past the end of the buffer.
 */
static ptrdiff_t
ByteLength(const char *bytes)
{
   return (ptrdiff_t)strlen(bytes);
}
