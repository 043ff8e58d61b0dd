/*
 * Writing dictionary files: the text of a dictionary with every line that
 * was read kept in its place and only changed entries formatted anew, into
 * a buffer, through an open file I/O handle (a temporary renamed over the
 * file when one can be made), or to a path. A value the file's encoding
 * cannot hold moves the file to UTF-8 and the write starts again.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/dictll.h"
#include "lib/public/dynbuf.h"
#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileIO.h"
#include "lib/public/log.h"
#include "lib/public/msg.h"
#include "lib/public/util.h"

namespace {

/* Results of formatting one entry, and of one pass of the write. */
enum FormatResult { kFormatted, kUpgrade, kFormatFailed };

} // namespace

static FormatResult DictionaryWritePass(Dictionary *dict, DynBuf *out, MsgList **messages);
static FormatResult DictionaryFormatEntry(Dictionary *dict, DictionaryEntry *entry, DynBuf *line,
                                          MsgList **messages);
static void DictionaryZeroBuffer(DynBuf *buffer);
static Bool DictionaryWriteBufferToFileIO(FileIOHandle *handle, const char *buffer, size_t length,
                                          MsgList **messages);

// On success the caller owns a malloc'd text and size counts its closing NUL; on failure neither
// output is set and the collected messages are posted. The loop runs at most twice. The first pass
// uses the dictionary's encoding and the second, after an upgrade, uses UTF-8, for which
// DictionaryFormatEntry converts nothing and so cannot ask for another. The modified flags are not
// cleared here, only in Dictionary_WriteToFileIO once the text has reached a file.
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
      // The text of the abandoned pass names the old encoding and holds bytes in it, so none of it
      // can be used again.
      DictionaryZeroBuffer(&out);
      if (dict->encoding == UNICODE_ENCODING_UTF8) {
         result = kFormatFailed;
         break;
      }
      // The write can still succeed, so the message about the value that did not fit goes to the
      // log and the list starts empty for the next pass.
      MsgList_Log(messages);
      MsgList_Free(messages);
      messages = NULL;
      Log("%s: upgrading encoding from %s to %s\n", __FUNCTION__,
          DictionaryEncodingName(dict->encoding), "UTF-8");
      // Lines kept from reading, and those formatted by the pass just given up, hold bytes of the
      // old encoding. Marking the entries that hold text as modified makes the next pass format
      // them again instead of copying those bytes under a UTF-8 header.
      for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (DictionaryHoldsText(e)) {
            e->modified = TRUE;
         }
      }
      dict->modified = TRUE;
      dict->encoding = UNICODE_ENCODING_UTF8;
   }
   // The appended empty string adds one byte, the NUL. It is counted in size, which is why the
   // file writers pass size - 1.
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

// The text is built in full before a file is touched, so a value that cannot be formatted leaves
// the file as it was. A valid temp is written and then put in the place of file; without one, a
// temporary is made here, with writing straight into file as the fallback.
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
      // Name and flags are taken while the handle is still valid, because the update may leave it
      // invalid and they are needed to open it again.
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
      // When no temporary can be made, for whatever reason, the file itself is overwritten. That
      // gives up replacing the content in one step, but the write can still go through.
      if (FileIO_AtomicTempFile(file, &own) != FileIOStatus::Success) {
         ok = DictionaryWriteBufferToFileIO(file, buffer, size - 1, messages);
      } else if (DictionaryWriteBufferToFileIO(&own, buffer, size - 1, messages) &&
                 FileIO_AtomicUpdate(&own, file)) {
         ok = TRUE;
      } else {
         // Reached when writing the temporary or moving it over the file failed; the same text is
         // then written into the file directly, and that result alone decides ok.
         ok = DictionaryWriteBufferToFileIO(file, buffer, size - 1, messages);
      }
      // A temporary that is still open at this point is closed and its name removed, so that none
      // stays behind beside the file.
      if (FileIO_IsValid(&own)) {
         FileIO_CloseAndUnlink(&own);
      }
   }
   memset(buffer, 0, size);
   free(buffer);
   // The flags fall only after a successful write. After a failure the entries stay modified, so
   // the next write formats them again and callers still see unsaved changes.
   if (ok) {
      for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         e->modified = FALSE;
      }
      dict->modified = FALSE;
   }
   return ok;
}

// Messages are posted here rather than returned, on success as well as on failure, so a caller
// needs only the Bool.
Bool
Dictionary_WriteFile(Dictionary *dict, const char *path)
{
   MsgList *messages = NULL;
   FileIOHandle file;
   // This mode stands unless File_GetPermissionBits replaces it with the bits of the file at path;
   // it is handed on for the case that the file has to be created.
   mode_t mode = 0754;
   FileIOStatus status;
   Bool ok;

   File_GetPermissionBits(path, &mode);
   FileIO_Invalidate(&file);
   status = FileIO_Create(&file, path, FileIOFlagRead | FileIOFlagWrite,
                          FileIOActionCreateIfMissing, mode);
   if (status != FileIOStatus::Success) {
      // Saved at once, since the calls that build the message may change errno before it is read.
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
   // Some file systems report a failed write only on close, so an error here turns the result to
   // FALSE even if the write itself went well.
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
Dictionary_WriteFileAlias(Dictionary *dict, const char *path)
{
   return Dictionary_WriteFile(dict, path);
}

// Either each text fits the new encoding and the change is made, or FALSE is returned with the
// dictionary untouched. That is why the check runs over all the entries before the first one is
// marked.
Bool
Dictionary_ChangeEncoding(Dictionary *dict, UnicodeEncoding encoding)
{
   UnicodeEncoding resolved = Unicode_ResolveEncoding(encoding);

   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (DictionaryHoldsText(e) && !Unicode_CanConvertToEncoding(e->value.text, resolved)) {
         return FALSE;
      }
   }
   // Kept lines are bytes in the old encoding, so entries holding text must be formatted anew at
   // the next write. If the encoding stays the same nothing is marked, and the lines are written
   // as they were read.
   if (resolved != dict->encoding) {
      for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
         if (DictionaryHoldsText(e)) {
            e->modified = TRUE;
         }
      }
      dict->modified = TRUE;
   }
   dict->encoding = resolved;
   return TRUE;
}

// The answer can change through a write: an unknown encoding is replaced by the current one, and a
// value that does not fit moves it to UTF-8.
UnicodeEncoding
Dictionary_GetEncoding(const Dictionary *dict)
{
   return dict->encoding;
}

// Changes the field alone. No value is checked and no entry is marked modified, so kept lines go
// out with their old bytes; Dictionary_ChangeEncoding is the call that takes care of both.
void
Dictionary_SetEncoding(Dictionary *dict, UnicodeEncoding encoding)
{
   dict->encoding = encoding;
}

/* One pass of the write; kUpgrade when a value forced the file to UTF-8 and it must run again. */
static FormatResult
DictionaryWritePass(Dictionary *dict, DynBuf *out, MsgList **messages)
{
   DictionaryLine *line = dict->firstLine;
   DynBuf formatted;

   // Comment lines at the very top stay above the .encoding line, so a first line starting with
   // "#!" remains first. The run ends at the first line that is blank, holds an entry or starts
   // with another character, and the main loop goes on from there.
   while (line != NULL && line->entry == NULL && line->text[0] == '#') {
      if (!DynBuf_Append(out, line->text, strlen(line->text))) {
         return kFormatFailed;
      }
      line = line->next;
   }
   if (!DictLine_Format(out, ".encoding", DictionaryEncodingName(dict->encoding))) {
      return kFormatFailed;
   }
   // Recorded defaults start out as written, which makes both loops below pass over them: a
   // default that was only read never reaches the file.
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      e->written = e->fromDefault;
   }
   for (; line != NULL; line = line->next) {
      DictionaryEntry *entry = line->entry;
      const char *text = line->text;

      if (entry != NULL) {
         // Several lines may belong to one entry, as when a name is defined twice. The first of
         // them carries the entry's value and the later ones are dropped.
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
            // The new text takes over the line's place, so later writes can copy it once the entry
            // is no longer modified. Texts are appended with nothing between them, so each has to
            // bring its own line end, as DictLine_Format does.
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
   // What remains are entries that no line in the list stood for, such as names set since loading.
   // They follow at the end in entry order.
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->written) {
         continue;
      }
      const char *kept = e->line != NULL ? e->line->text : e->cachedLine;
      // An entry can lack a text without being modified: a recorded default that is then set to
      // the same value becomes real but leaves the flag alone. Otherwise the text cached by an
      // earlier write is used again.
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

// Produces one line, name = "value", in the dictionary's encoding. kUpgrade means that the value
// cannot be expressed there, which the caller can cure by moving to UTF-8; kFormatFailed ends the
// write.
static FormatResult
DictionaryFormatEntry(Dictionary *dict, DictionaryEntry *entry, DynBuf *line, MsgList **messages)
{
   char *text;
   Bool ok;

   // The test relies on DICT_INT64 being the highest type value; a type added after it would end
   // in this panic until the bound is moved.
   if (entry->type > DICT_INT64) {
      Panic("Dictionary internal error - unknown parameter type\n");
   }
   text = DictionaryValueFileText(entry);
   // Only free text can hold characters outside the target encoding. Numbers, booleans and
   // tristates are written in plain ASCII, and an empty text has nothing to convert.
   if ((entry->type == DICT_ANY || entry->type == DICT_STRING) &&
       dict->encoding != UNICODE_ENCODING_UTF8 && text[0] != '\0') {
      char *converted = (char *)Unicode_ConvertToEncoding(text, dict->encoding);

      if (converted == NULL) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.badEncodedOutput)Value \"%s\" for variable \"%s\" "
                        "is not valid in the \"%s\" encoding.\n",
                        text, entry->name, DictionaryEncodingName(dict->encoding));
         DictionaryFreeString(text);
         return kUpgrade;
      }
      DictionaryFreeString(text);
      text = converted;
   }
   // Escaping comes after conversion and so works on the bytes that go into the file. A value a"b
   // for the name n becomes n = "a|22b".
   ok = DictLine_Format(line, entry->name, text);
   DictionaryFreeString(text);
   return ok ? kFormatted : kFormatFailed;
}

// Clears the whole allocation, not just the used size, before releasing it. A buffer that never
// grew has no data, and memset must not be given NULL.
static void
DictionaryZeroBuffer(DynBuf *buffer)
{
   if (buffer->data != NULL) {
      memset(buffer->data, 0, buffer->allocated);
   }
   DynBuf_Destroy(buffer);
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
   // The order of the steps matters. Text is written over the old content from the start, flushed
   // out of the stream's buffer, and only then is the file cut to length: 60 bytes written over
   // 100 would otherwise leave 40 old ones at the end. The sync comes last, so a temporary's
   // content is on its way to disk before it replaces the file.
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
