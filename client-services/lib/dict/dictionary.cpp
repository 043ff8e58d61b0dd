/*
 * Dictionary files: reading them line by line (duplicates, syntax errors,
 * the encoding a file names or the caller's default, a byte-order mark)
 * and writing them back with every line that was read kept in its place,
 * only changed entries formatted anew. Values stay in the file's raw bytes
 * until the file's encoding is settled, then become UTF-8 once.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/dictll.h"
#include "lib/public/dynbuf.h"
#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileCopyFd.h"
#include "lib/public/log.h"
#include "lib/public/msg.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "lib/public/utilUser.h"

#define VERIFY_SOURCE_FILE "lib/user/dictionary"
#include "lib/public/csVerify.h"

namespace {

/* What one read line did to the load. */
enum ParseResult { kAccepted = 0, kProblem = 1, kFatal = 2 };

constexpr int kMaxProblemLines = 100;

const char *const kEncodingNames[] = {"config.encoding", "preferences.encoding", "jwlist.encoding",
                                      "snapshot.encoding", ".encoding"};

bool
IsEncodingName(const char *name)
{
   for (const char *n : kEncodingNames) {
      if (strcasecmp(name, n) == 0) {
         return true;
      }
   }
   return false;
}

bool
IsAscii(const char *text)
{
   for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
      if (*p >= 0x80) {
         return false;
      }
   }
   return true;
}

bool
IsBlankOrComment(const char *line)
{
   while (*line == ' ' || *line == '\t') {
      line++;
   }
   return *line == '\0' || *line == '#';
}

char *
Escaped(const char *text, UnicodeEncoding encoding)
{
   char *escaped = Unicode_EscapeBuffer(text, -1, encoding);

   return escaped != NULL ? escaped : Util_SafeStrdup("");
}

const char *
EncodingName(UnicodeEncoding encoding)
{
   const char *name = Unicode_EncodingEnumToName(Unicode_ResolveEncoding(encoding));

   return name != NULL ? name : "";
}

/* The bad-input message for a value that is not valid in encoding. */
void
BadInput(Dictionary *dict, const char *name, const char *value, UnicodeEncoding encoding,
         MsgList **messages)
{
   char *shown = Escaped(value, encoding);

   if (dict->loadingFileName == NULL) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badEncodedInputNoFile)Value \"%s\" for variable "
                     "\"%s\" is not valid in encoding \"%s\".\n",
                     shown, name, EncodingName(encoding));
   } else if (dict->lineNumber < 1) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badEncodedInputNoLine)File \"%s\": Value \"%s\" for "
                     "variable \"%s\" is not valid in encoding \"%s\".\n",
                     dict->loadingFileName, shown, name, EncodingName(encoding));
   } else {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badEncodedInput)File \"%s\" line %d: Value \"%s\" for "
                     "variable \"%s\" is not valid in encoding \"%s\".\n",
                     dict->loadingFileName, dict->lineNumber, shown, name, EncodingName(encoding));
   }
   free(shown);
}

bool
HoldsText(const DictionaryEntry *e)
{
   return (e->type == DICT_ANY || e->type == DICT_STRING) && e->value.text != NULL;
}

} // namespace

/* Settles the dictionary's encoding from a name (or the default when name is NULL). */
static Bool
DictionarySetInputEncoding(Dictionary *dict, const char *name, UnicodeEncoding defaultEncoding,
                           MsgList **messages)
{
   UnicodeEncoding encoding;

   if (name != NULL) {
      encoding = Unicode_EncodingNameToEnum(name);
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
   if (dict->encoding == encoding) {
      return TRUE;
   }
   if (dict->encoding != UNICODE_ENCODING_UNKNOWN) {
      const char *existing = EncodingName(dict->encoding);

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
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (HoldsText(e) && !Unicode_IsBufferValid(e->value.text, -1, encoding)) {
         BadInput(dict, e->name, e->value.text, encoding, messages);
         return FALSE;
      }
   }
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (HoldsText(e)) {
         char *converted = Unicode_AllocWithLength(e->value.text, -1, encoding);

         DictionaryFreeString(e->value.text);
         e->value.text = converted;
      }
   }
   dict->encoding = encoding;
   return TRUE;
}

DictionaryLine *
DictionaryAddLine(Dictionary *dict, const char *text, DictionaryEntry *entry, Bool atFront)
{
   DictionaryLine *line = (DictionaryLine *)Util_SafeCalloc(1, sizeof *line);
   DynBuf formatted;

   DynBuf_Init(&formatted);
   if (!DictLine_Format(&formatted, NULL, text)) {
      Panic("Failed to marshal line: %s\n", text);
   }
   line->text = DynBuf_DetachString(&formatted);
   line->entry = entry;
   if (entry != NULL) {
      entry->line = line;
   }
   if (atFront) {
      line->next = dict->firstLine;
      (dict->firstLine != NULL ? dict->firstLine->prev : dict->lastLine) = line;
      dict->firstLine = line;
   } else {
      line->prev = dict->lastLine;
      (dict->lastLine != NULL ? dict->lastLine->next : dict->firstLine) = line;
      dict->lastLine = line;
   }
   return line;
}

static ParseResult
DictionaryParseReadLine(Dictionary *dict, const char *line, const char *name, const char *value,
                        MsgList **messages)
{
   DictionaryEntry *entry;

   dict->lineNumber++;
   if (name == NULL) {
      if (IsBlankOrComment(line)) {
         DictionaryAddLine(dict, line, NULL, FALSE);
         return kAccepted;
      }
      char *shown = Escaped(line, UNICODE_ENCODING_US_ASCII);
      Log("%s: syntax error with line, \"%s\".\n", __FUNCTION__, shown);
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
      return kFatal;
   }
   if (IsEncodingName(name)) {
      return DictionarySetInputEncoding(dict, value, UNICODE_ENCODING_DEFAULT, messages) ? kAccepted
                                                                                         : kProblem;
   }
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
      DictionaryAddLine(dict, line, NULL, FALSE);
      return kProblem;
   }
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
      if (!Unicode_IsBufferValid(value, -1, dict->encoding)) {
         BadInput(dict, name, value, dict->encoding, messages);
         return kFatal;
      }
      char *converted = Unicode_AllocWithLength(value, -1, dict->encoding);
      entry = DictionaryAddEntry(dict, name, &converted, DICT_ANY, FALSE);
      DictionaryFreeString(converted);
   } else {
      entry = DictionaryAddEntry(dict, name, &value, DICT_ANY, FALSE);
   }
   DictionaryAddLine(dict, line, entry, FALSE);
   return kAccepted;
}

/* Settles a still unknown encoding once every line is in: UTF-8 first after a BOM, then the
 * default. */
static Bool
DictionarySettleEncoding(Dictionary *dict, Bool hadBom, UnicodeEncoding defaultEncoding,
                         MsgList **messages)
{
   if (dict->encoding != UNICODE_ENCODING_UNKNOWN) {
      return TRUE;
   }
   if (hadBom && Unicode_ResolveEncoding(defaultEncoding) != UNICODE_ENCODING_UTF8) {
      MsgList *attempt = NULL;
      Bool ok = DictionarySetInputEncoding(dict, NULL, UNICODE_ENCODING_UTF8, &attempt);

      MsgList_Free(attempt);
      if (ok) {
         return TRUE;
      }
   }
   return DictionarySetInputEncoding(dict, NULL, defaultEncoding, messages);
}

static Bool
DictionaryReadLines(Dictionary *dict, FILE *stream, UnicodeEncoding defaultEncoding,
                    MsgList **messages)
{
   int problems = 0;
   Bool hadBom;

   dict->lineNumber = 0;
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
         dict->lineNumber = 0;
         return FALSE;
      }
      if (status != DICTLINE_READ_OK) {
         NOT_IMPLEMENTED();
      }
      ParseResult result = DictionaryParseReadLine(dict, line, name, value, messages);
      DictionaryFreeString(line);
      DictionaryFreeString(name);
      DictionaryFreeString(value);
      if (result == kFatal) {
         dict->lineNumber = 0;
         return FALSE;
      }
      if (result == kProblem && ++problems > kMaxProblemLines) {
         Log("%s: \"%s\" line %d: too many duplicate entries in dictionary, quitting.\n",
             __FUNCTION__, dict->loadingFileName, dict->lineNumber);
         dict->lineNumber = 0;
         return FALSE;
      }
   }
   dict->lineNumber = 0;
   /* Settled even after problem lines, so what was read is UTF-8 like every held value. */
   if (!DictionarySettleEncoding(dict, hadBom, defaultEncoding, messages)) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badDefaultEncoding)An error occurred while decoding "
                     "file \"%s\" using the default character encoding.\n",
                     dict->loadingFileName);
      return FALSE;
   }
   return problems == 0;
}

Bool
DictionaryLoad(Dictionary *dict, const char *path, Bool clearFirst, UnicodeEncoding defaultEncoding,
               MsgList **messages)
{
   FILE *stream;
   struct stat info;
   Bool ok;

   if (path == NULL) {
      if (clearFirst) {
         DictionaryClear(dict);
      }
      return TRUE;
   }
   if (strcmp(path, "-") == 0) {
      stream = stdin;
      path = "<stdin>";
   } else {
      stream = Posix_Fopen(path, "r");
      if (stream == NULL) {
         Log("%s: Cannot open file \"%s\": %s.\n", __FUNCTION__, path, Err_LastErrorString());
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n",
                        path, Err_LastErrorString());
         return FALSE;
      }
      if (fstat(fileno(stream), &info) != 0) {
         Log("%s: Unable to get information about file \"%s\": %s.\n", __FUNCTION__, path,
             Err_LastErrorString());
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.load.statFailed)Unable to get information about "
                        "file \"%s\": %s.\n",
                        path, Err_LastErrorString());
         fclose(stream);
         return FALSE;
      }
      if (S_ISDIR(info.st_mode)) {
         Log("%s: \"%s\" is a directory.\n", __FUNCTION__, path);
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n", path);
         fclose(stream);
         return FALSE;
      }
   }
   if (clearFirst) {
      DictionaryClear(dict);
   }
   dict->loadingFileName = Util_SafeStrdup(path);
   ok = DictionaryReadLines(dict, stream, defaultEncoding, messages);
   free(dict->loadingFileName);
   dict->loadingFileName = NULL;
   if (stream != stdin) {
      fclose(stream);
   }
   return ok;
}

Bool
Dictionary_LoadWithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoad(dict, path, TRUE, UNICODE_ENCODING_DEFAULT, messages);
}

Bool
Dictionary_LoadUtf8WithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoad(dict, path, TRUE, UNICODE_ENCODING_UTF8, messages);
}

Bool
Dictionary_AppendWithMsgList(Dictionary *dict, const char *path, MsgList **messages)
{
   return DictionaryLoad(dict, path, FALSE, UNICODE_ENCODING_DEFAULT, messages);
}

Bool
Dictionary_Load(Dictionary *dict, const char *path)
{
   MsgList *messages = NULL;
   Bool ok = Dictionary_LoadWithMsgList(dict, path, &messages);

   Msg_AppendMsgList(messages);
   MsgList_Free(messages);
   return ok;
}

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
   if (!DictionarySettleEncoding(dict, FALSE, defaultEncoding, messages)) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.badDefaultEncodingNoFile)Failed to decode the "
                     "dictionary in the default character encoding.\n");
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

/* Results of formatting one entry. */
enum FormatResult { kFormatted, kUpgrade, kFormatFailed };

static FormatResult
DictionaryFormatEntry(Dictionary *dict, DictionaryEntry *entry, DynBuf *line, MsgList **messages)
{
   char *text;
   Bool ok;

   if (entry->type > DICT_INT64) {
      Panic("Dictionary internal error - unknown parameter type\n");
   }
   text = DictionaryValueFileText(entry);
   if ((entry->type == DICT_ANY || entry->type == DICT_STRING) &&
       dict->encoding != UNICODE_ENCODING_UTF8 && text[0] != '\0') {
      char *converted = (char *)Unicode_ConvertToEncoding(text, dict->encoding);

      if (converted == NULL) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.badEncodedOutput)Value \"%s\" for variable \"%s\" "
                        "is not valid in the \"%s\" encoding.\n",
                        text, entry->name, EncodingName(dict->encoding));
         DictionaryFreeString(text);
         return kUpgrade;
      }
      DictionaryFreeString(text);
      text = converted;
   }
   ok = DictLine_Format(line, entry->name, text);
   DictionaryFreeString(text);
   return ok ? kFormatted : kFormatFailed;
}

static void
DictionaryZeroBuffer(DynBuf *buffer)
{
   if (buffer->data != NULL) {
      memset(buffer->data, 0, buffer->allocated);
   }
   DynBuf_Destroy(buffer);
}

/* One pass of the write; kUpgrade when a value forced the file to UTF-8 and it must run again. */
static FormatResult
DictionaryWritePass(Dictionary *dict, DynBuf *out, MsgList **messages)
{
   DictionaryLine *line = dict->firstLine;
   DynBuf formatted;

   while (line != NULL && line->entry == NULL && line->text[0] == '#') {
      if (!DynBuf_Append(out, line->text, strlen(line->text))) {
         return kFormatFailed;
      }
      line = line->next;
   }
   if (!DictLine_Format(out, ".encoding", EncodingName(dict->encoding))) {
      return kFormatFailed;
   }
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      e->written = e->fromDefault;
   }
   for (; line != NULL; line = line->next) {
      DictionaryEntry *entry = line->entry;
      const char *text = line->text;

      if (entry != NULL) {
         if (entry->written) {
            continue;
         }
         if (entry->modified) {
            DynBuf_Init(&formatted);
            FormatResult result = DictionaryFormatEntry(dict, entry, &formatted, messages);
            if (result != kFormatted) {
               DictionaryZeroBuffer(&formatted);
               return result;
            }
            DictionaryFreeString(line->text);
            line->text = DynBuf_DetachString(&formatted);
            text = line->text;
         }
         entry->written = TRUE;
      }
      if (!DynBuf_Append(out, text, strlen(text))) {
         return kFormatFailed;
      }
   }
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->written) {
         continue;
      }
      const char *kept = e->line != NULL ? e->line->text : e->cachedLine;
      if (kept == NULL || e->modified) {
         DynBuf_Init(&formatted);
         FormatResult result = DictionaryFormatEntry(dict, e, &formatted, messages);
         if (result != kFormatted) {
            DictionaryZeroBuffer(&formatted);
            return result;
         }
         DictionaryFreeString(e->cachedLine);
         e->cachedLine = DynBuf_DetachString(&formatted);
         kept = e->cachedLine;
      }
      e->written = TRUE;
      if (!DynBuf_Append(out, kept, strlen(kept))) {
         return kFormatFailed;
      }
   }
   return kFormatted;
}

Bool
Dictionary_WriteToBuffer(Dictionary *dict, char **buffer, size_t *size)
{
   MsgList *messages = NULL;
   DynBuf out;
   FormatResult result;

   if (dict->encoding == UNICODE_ENCODING_UNKNOWN) {
      dict->encoding = Unicode_GetCurrentEncoding();
   }
   for (;;) {
      DynBuf_Init(&out);
      result = DictionaryWritePass(dict, &out, &messages);
      if (result != kUpgrade) {
         break;
      }
      DictionaryZeroBuffer(&out);
      if (dict->encoding == UNICODE_ENCODING_UTF8) {
         result = kFormatFailed;
         break;
      }
      MsgList_Log(messages);
      MsgList_Free(messages);
      messages = NULL;
      Log("%s: upgrading encoding from %s to %s\n", __FUNCTION__, EncodingName(dict->encoding),
          "UTF-8");
      for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (HoldsText(e)) {
            e->modified = TRUE;
         }
      }
      dict->modified = TRUE;
      dict->encoding = UNICODE_ENCODING_UTF8;
   }
   if (result != kFormatted || !DynBuf_Append(&out, "", 1)) {
      DictionaryZeroBuffer(&out);
      Msg_AppendMsgList(messages);
      MsgList_Free(messages);
      return FALSE;
   }
   MsgList_Free(messages);
   *size = out.size;
   *buffer = (char *)DynBuf_Detach(&out);
   return TRUE;
}

/* Writes the text (without its NUL) as the whole file behind handle. */
static Bool
DictionaryWriteBufferToFileIO(FileIOHandle *handle, const char *buffer, size_t length,
                              MsgList **messages)
{
   const char *name = FileIO_Filename(handle);
   FILE *stream = FileIO_DescriptorToStream(handle);
   Bool ok = FALSE;

   if (stream == NULL) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile .descToStream)An error occurred while "
                     "converting the descriptor of file \"%s\" while it is open: %s.\n",
                     name, Err_LastErrorString());
      return FALSE;
   }
   if (fseek(stream, 0, SEEK_SET) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.seek)An error occurred while seeking within "
                     "configuration file \"%s\":%s.\n",
                     name, Err_LastErrorString());
   } else if (fwrite(buffer, 1, length, stream) != length) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.write)An error occurred while writing "
                     "configuration file \"%s\": %s.\n",
                     name, Err_LastErrorString());
   } else if (fflush(stream) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.flush)An error occurred while flushing "
                     "configuration file \"%s\": %s.\n",
                     name, Err_LastErrorString());
   } else if (ftruncate(fileno(stream), (off_t)length) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.truncate)An error occurred while "
                     "truncating configuration file \"%s\":%s.\n",
                     name, Err_LastErrorString());
   } else if (fsync(fileno(stream)) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.sync)An error occurred while syncing "
                     "configuration file \"%s\": %s.\n",
                     name, Err_LastErrorString());
   } else {
      ok = TRUE;
   }
   fclose(stream);
   return ok;
}

Bool
Dictionary_WriteToFileIO(Dictionary *dict, FileIOHandle *file, FileIOHandle *temp,
                         MsgList **messages)
{
   char *buffer = NULL;
   size_t size = 0;
   Bool ok;

   if (!Dictionary_WriteToBuffer(dict, &buffer, &size)) {
      MsgList_Append(messages, "@&!*@*@(msg.dictionary.writefile.export)An error occurred while "
                               "exporting a dictionary to a buffer.\n");
      return FALSE;
   }
   if (temp != NULL && FileIO_IsValid(temp)) {
      char *tempName = Util_SafeStrdup(FileIO_Filename(temp));
      uint32_t tempFlags = FileIO_AccessFlags(temp);

      ok = DictionaryWriteBufferToFileIO(temp, buffer, size - 1, messages) &&
           FileIO_AtomicUpdate(temp, file);
      if (!FileIO_IsValid(temp)) {
         /* The caller keeps a temporary handle open under its name. */
         FileIO_Open(temp, tempName, tempFlags, FileIOActionCreateIfMissing);
      }
      free(tempName);
   } else {
      FileIOHandle own;

      FileIO_Invalidate(&own);
      if (FileIO_AtomicTempFile(file, &own) != FileIOStatus::Success) {
         ok = DictionaryWriteBufferToFileIO(file, buffer, size - 1, messages);
      } else if (DictionaryWriteBufferToFileIO(&own, buffer, size - 1, messages) &&
                 FileIO_AtomicUpdate(&own, file)) {
         ok = TRUE;
      } else {
         ok = DictionaryWriteBufferToFileIO(file, buffer, size - 1, messages);
      }
      if (FileIO_IsValid(&own)) {
         FileIO_CloseAndUnlink(&own);
      }
   }
   memset(buffer, 0, size);
   free(buffer);
   if (ok) {
      for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         e->modified = FALSE;
      }
      dict->modified = FALSE;
   }
   return ok;
}

Bool
Dictionary_WriteFile(Dictionary *dict, const char *path)
{
   MsgList *messages = NULL;
   FileIOHandle file;
   mode_t mode = 0754;
   FileIOStatus status;
   Bool ok;

   File_GetPermissionBits(path, &mode);
   FileIO_Invalidate(&file);
   status = FileIO_Create(&file, path, FileIOFlagRead | FileIOFlagWrite,
                          FileIOActionCreateIfMissing, mode);
   if (status != FileIOStatus::Success) {
      int error = errno;

      if (error == EPERM || error == EACCES || error == EROFS) {
         MsgList_Append(&messages,
                        "@&!*@*@(msg.dictionary.permissions)Access to \"%s\" failed due to file "
                        "system permissions issues\n",
                        path);
      } else if (error == ENAMETOOLONG) {
         MsgList_Append(&messages, "@&!*@*@(msg.dictionary.nameTooLong)%s",
                        Err_ErrnoToString(error));
      } else {
         MsgList_Append(&messages,
                        "@&!*@*@(msg.dictionary.open)Cannot open configuration file \"%s\": %s.\n",
                        path, Err_ErrnoToString(error));
      }
      Msg_AppendMsgList(messages);
      MsgList_Free(messages);
      return FALSE;
   }
   ok = Dictionary_WriteToFileIO(dict, &file, NULL, &messages);
   if (FileIO_Close(&file) != FileIOStatus::Success) {
      MsgList_Append(&messages,
                     "@&!*@*@(msg.dictionary.close)An error occurred while closing configuration "
                     "file \"%s\": %s.\n",
                     path, Err_LastErrorString());
      ok = FALSE;
   }
   Msg_AppendMsgList(messages);
   MsgList_Free(messages);
   return ok;
}

Bool
Dictionary_ChangeEncoding(Dictionary *dict, UnicodeEncoding encoding)
{
   UnicodeEncoding resolved = Unicode_ResolveEncoding(encoding);

   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (HoldsText(e) && !Unicode_CanConvertToEncoding(e->value.text, resolved)) {
         return FALSE;
      }
   }
   if (resolved != dict->encoding) {
      for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (HoldsText(e)) {
            e->modified = TRUE;
         }
      }
      dict->modified = TRUE;
   }
   dict->encoding = resolved;
   return TRUE;
}

UnicodeEncoding
Dictionary_GetEncoding(const Dictionary *dict)
{
   return dict->encoding;
}

void
Dictionary_SetEncoding(Dictionary *dict, UnicodeEncoding encoding)
{
   dict->encoding = encoding;
}

Bool
Dictionary_MakeExecutable(const char *path)
{
   struct stat info;

   if (Posix_Stat(path, &info) != 0) {
      Log("%s: cannot stat configuration file %s: %s\n", __FUNCTION__, path, Err_LastErrorString());
      return FALSE;
   }
   if (Posix_Chmod(path, (info.st_mode | ((info.st_mode >> 2) & 0111)) & 07777) != 0) {
      Log("%s: cannot change mode of file %s: %s\n", __FUNCTION__, path, Err_LastErrorString());
      return FALSE;
   }
   return TRUE;
}

Bool
Dictionary_AddInterpreterLine(Dictionary *dict, const char *interpreter)
{
   char *text;

   if (dict->firstLine != NULL && strncmp(dict->firstLine->text, "#!", 2) == 0) {
      return FALSE;
   }
   text = Str_SafeAsprintf(NULL, "#!%s", interpreter);
   DictionaryAddLine(dict, text, NULL, TRUE);
   DictionaryFreeString(text);
   return TRUE;
}

void
Dictionary_PrependHeaderLines(const char *const *lines, Dictionary *dict)
{
   const DictionaryLine *line = dict->firstLine;
   size_t count = 0;
   bool same = true;

   for (; lines[count] != NULL; count++) {
      size_t length = strlen(lines[count]);

      if (same && (line == NULL || strncmp(line->text, lines[count], length) != 0 ||
                   strcmp(line->text + length, "\n") != 0)) {
         same = false;
      }
      if (line != NULL) {
         line = line->next;
      }
   }
   if (same) {
      return;
   }
   while (count > 0) {
      DictionaryAddLine(dict, lines[--count], NULL, TRUE);
   }
}

char *
Dictionary_DeriveFileName(Dictionary *dict, const char *path, const char *key, const char *suffix)
{
   char *value = suffix == NULL ? Dictionary_GetStringF(dict, NULL, "%s", key)
                                : Dictionary_GetStringF(dict, NULL, "%s.%s", key, suffix);
   char *result;

   if (value == NULL || value[0] == '\0') {
      free(value);
      return NULL;
   }
   result = Util_DeriveFileName(path, value, NULL);
   free(value);
   if (result == NULL || result[0] == '\0') {
      Warning("%s: couldn't get filename\n", __FUNCTION__);
      free(result);
      return NULL;
   }
   return result;
}

void
DictionarySaveFileCopy(FileIOHandle *file)
{
   /* Atomic only so that two owners' dictionaries never share a number. */
   static std::atomic<int> copyNumber{0};
   int number = copyNumber.fetch_add(1);
   int savedErrno = errno;
   const char *name = FileIO_Filename(file);
   int64_t position = FileIO_Seek(file, 0, FileIOSeekCurrent);

   if (position < 0) {
      Warning("%s: Unable to record the current position of file %s\n", __FUNCTION__, name);
      errno = savedErrno;
      return;
   }
   if (FileIO_Seek(file, 0, FileIOSeekBegin) != 0) {
      Warning("%s: Unable to get to the begining position of file %s\n", __FUNCTION__, name);
   } else {
      char *copyName = Str_SafeAsprintf(NULL, "%s-%s-%d", name, "copy", number);

      /* A copy left by an earlier run under the same number is replaced. */
      if (!File_CopyFromFdToName(copyName, TRUE, file)) {
         Warning("%s: Unable to save a copy of %s\n", __FUNCTION__, name);
      }
      free(copyName);
   }
   if (FileIO_Seek(file, position, FileIOSeekBegin) != position) {
      Warning("%s: Unable to restore to original position for file %s\n", __FUNCTION__, name);
   }
   errno = savedErrno;
}

void
Dictionary_Log(Dictionary *dict)
{
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->fromDefault) {
         continue;
      }
      switch (e->type) {
         case DICT_ANY:
         case DICT_STRING:
            Log("DICT %25s = \"%s\"\n", e->name, e->value.text == NULL ? "" : e->value.text);
            break;
         case DICT_BOOL:
            Log("DICT %25s = \"%s\"\n", e->name, e->value.boolean ? "TRUE" : "FALSE");
            break;
         case DICT_LONG:
            Log("DICT %25s = \"%i\"\n", e->name, e->value.number);
            break;
         case DICT_TRISTATE:
            Log("DICT %25s = \"%i\"\n", e->name, e->value.tristate);
            break;
         case DICT_DOUBLE:
            Log("DICT %25s = \"%g\"\n", e->name, e->value.real);
            break;
         case DICT_INT64:
            Log("DICT %25s = \"%lld\"\n", e->name, (long long)e->value.number64);
            break;
         default:
            Log("DICT %25s = <unknown parameter type>\n", e->name);
            break;
      }
   }
}
