/*
 * The line grammar of dictionary files: blanks, a name, "=", a value that
 * is quoted or a single word, then nothing but blanks and an optional
 * comment. Values carry bytes that would break the line as "|" and two hex
 * digits.
 */
#include "lib/public/dictll.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/public/escape.h"
#include "lib/public/log.h"
#include "lib/public/util.h"

#define VERIFY_SOURCE_FILE "lib/dict/dictll"
#include "lib/public/csVerify.h"

namespace {

bool
IsBlank(unsigned char c)
{
   return c == ' ' || c == '\t';
}

bool
IsNameByte(unsigned char c)
{
   return c != '\0' && !IsBlank(c) && c != '#' && c != '=';
}

bool
IsUnquotedValueByte(unsigned char c)
{
   return c != '\0' && !IsBlank(c) && c != '#';
}

/* The bytes a written value escapes; tab and bytes from 0x80 up stay as they are. */
struct EscapedOnOutput {
   int flags[256];

   EscapedOnOutput() : flags()
   {
      for (int c = 0; c < 0x20; c++) {
         flags[c] = c != '\t';
      }
      flags[static_cast<unsigned char>('"')] = 1;
      flags[static_cast<unsigned char>('|')] = 1;
      flags[0x7F] = 1;
   }
};

const EscapedOnOutput kEscaped;

char *
CopyBytes(const char *bytes, size_t length)
{
   char *copy = static_cast<char *>(Util_SafeMalloc(length + 1));

   memcpy(copy, bytes, length);
   copy[length] = '\0';
   return copy;
}

/* Takes one line's content (no line end) apart; name and value stay NULL for a non-definition. */
void
ParseContent(const char *s, size_t n, char **name, char **value)
{
   size_t i = 0;
   size_t nameStart;
   size_t nameEnd;
   size_t valueStart;
   size_t valueEnd;

   *name = NULL;
   *value = NULL;
   while (i < n && IsBlank(s[i])) {
      i++;
   }
   nameStart = i;
   while (i < n && IsNameByte(s[i])) {
      i++;
   }
   nameEnd = i;
   while (i < n && IsBlank(s[i])) {
      i++;
   }
   if (nameEnd == nameStart || i >= n || s[i] != '=') {
      return;
   }
   i++;
   while (i < n && IsBlank(s[i])) {
      i++;
   }
   if (i < n && s[i] == '"') {
      i++;
      valueStart = i;
      while (i < n && s[i] != '"' && s[i] != '\0') {
         i++;
      }
      if (i >= n || s[i] != '"') {
         return;
      }
      valueEnd = i;
      i++;
   } else {
      valueStart = i;
      while (i < n && IsUnquotedValueByte(s[i])) {
         i++;
      }
      valueEnd = i;
   }
   while (i < n && IsBlank(s[i])) {
      i++;
   }
   if (i < n && s[i] != '#') {
      return;
   }
   *value = Escape_Decode('|', s + valueStart, valueEnd - valueStart, NULL);
   if (*value == NULL) {
      Panic("Unrecoverable memory allocation failure, %zu bytes attempted\n",
            valueEnd - valueStart + 1);
   }
   *name = CopyBytes(s + nameStart, nameEnd - nameStart);
}

} // namespace

const char *
DictLine_Parse(const char *bytes, size_t length, char **line, char **name, char **value)
{
   const char *lf;
   const char *next;
   size_t contentLength;

   *line = NULL;
   *name = NULL;
   *value = NULL;
   if (length == 0) {
      return NULL;
   }
   lf = static_cast<const char *>(memchr(bytes, '\n', length));
   if (lf == NULL) {
      contentLength = length;
      next = bytes + length;
   } else {
      contentLength = (size_t)(lf - bytes);
      next = lf + 1;
      if (contentLength > 0 && bytes[contentLength - 1] == '\r') {
         contentLength--;
      }
   }
   *line = CopyBytes(bytes, contentLength);
   ParseContent(bytes, contentLength, name, value);
   return next;
}

int
DictLine_Read(FILE *stream, char **line, char **name, char **value)
{
   DynBuf content;
   int status = DICTLINE_READ_OK;
   int c;

   *line = NULL;
   *name = NULL;
   *value = NULL;
   DynBuf_Init(&content);
   for (;;) {
      c = getc(stream);
      if (c == EOF) {
         if (ferror(stream)) {
            DynBuf_Destroy(&content);
            return DICTLINE_READ_ERROR;
         }
         if (content.size == 0) {
            DynBuf_Destroy(&content);
            return DICTLINE_READ_EOF;
         }
         break;
      }
      if (c == '\n') {
         break;
      }
      if (c == '\r') {
         c = getc(stream);
         if (c != '\n' && c != EOF) {
            ungetc(c, stream);
         }
         break;
      }
      if (content.size == DICTLINE_MAX_LENGTH) {
         /* An endless line (a device, a runaway file) must not grow until memory runs out. */
         ungetc(c, stream);
         status = DICTLINE_READ_TOO_LONG;
         break;
      }
      char byte = (char)c;
      DynBuf_SafeAppend(&content, &byte, 1, VERIFY_SOURCE_FILE, __LINE__);
   }
   if (status == DICTLINE_READ_OK) {
      ParseContent(content.data == NULL ? "" : content.data, content.size, name, value);
   }
   *line = CopyBytes(content.data == NULL ? "" : content.data, content.size);
   if (content.data != NULL) { /* an empty line allocated nothing */
      memset(content.data, 0, content.allocated);
   }
   DynBuf_Destroy(&content);
   return status;
}

Bool
DictLine_Format(DynBuf *out, const char *name, const char *value)
{
   const char *text = value == NULL ? "" : value;
   size_t escapedLength;
   char *escaped;
   Bool ok;

   if (name == NULL) {
      return DynBuf_Append(out, text, strlen(text)) && DynBuf_Append(out, "\n", 1);
   }
   escaped = Escape_Encode('|', kEscaped.flags, text, strlen(text), &escapedLength);
   if (escaped == NULL) {
      return FALSE;
   }
   ok = DynBuf_Append(out, name, strlen(name)) && DynBuf_Append(out, " = \"", 4) &&
        DynBuf_Append(out, escaped, escapedLength) && DynBuf_Append(out, "\"\n", 2);
   memset(escaped, 0, escapedLength);
   free(escaped);
   return ok;
}

Bool
DictLine_Write(FILE *stream, const char *name, const char *value)
{
   DynBuf line;
   Bool ok;

   DynBuf_Init(&line);
   if (!DictLine_Format(&line, name, value)) {
      DynBuf_Destroy(&line);
      errno = ENOMEM;
      return FALSE;
   }
   ok = fwrite(line.data, 1, line.size, stream) == line.size;
   memset(line.data, 0, line.allocated);
   DynBuf_Destroy(&line);
   return ok;
}

Bool
DictLine_SkipBom(FILE *stream)
{
   static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
   unsigned char bytes[sizeof kBom];
   size_t count = 0;

   if (stream == stdin) {
      return FALSE;
   }
   if (ftello(stream) >= 0) {
      if (fread(bytes, 1, sizeof kBom, stream) == sizeof kBom &&
          memcmp(bytes, kBom, sizeof kBom) == 0) {
         return TRUE;
      }
      rewind(stream);
      return FALSE;
   }
   /*
    * A pipe or a FIFO cannot be rewound: the bytes read up to the first that
    * differs from the mark go back into the stream. Without a mark that is
    * one byte, the pushback the C library guarantees; more only for a first
    * line that starts with 0xEF, which is no definition in any case.
    */
   while (count < sizeof kBom) {
      int c = getc(stream);

      if (c == EOF) {
         break;
      }
      bytes[count++] = (unsigned char)c;
      if (bytes[count - 1] != kBom[count - 1]) {
         break;
      }
   }
   if (count == sizeof kBom && bytes[count - 1] == kBom[count - 1]) {
      return TRUE;
   }
   while (count > 0) {
      ungetc(bytes[--count], stream);
   }
   return FALSE;
}
