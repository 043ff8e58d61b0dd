/*
 * Escapes and quoting, each built in a DynBuf and handed back as a new
 * string. Hex digits are written upper case and read in either case.
 */
#include "lib/public/escape.h"

#include <cstdlib>
#include <cstring>

#include "lib/public/dynbuf.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

char *EncodeWithText(const char *escapeText, size_t escapeLength, const int *flags,
                     const void *buffer, size_t length, size_t *outLength);
int HexValue(char c);
Bool AppendByte(DynBuf *b, char c);
char *Finish(DynBuf *b, Bool ok, size_t *outLength);
char *BackslashBefore(const char *specials, const void *buffer, size_t length, size_t *outLength);

} // namespace

char *
Escape_EncodeWithString(const char *escapeText, const int *flags, const void *buffer, size_t length,
                        size_t *outLength)
{
   return EncodeWithText(escapeText, strlen(escapeText), flags, buffer, length, outLength);
}

char *
Escape_Encode(char escapeByte, const int *flags, const void *buffer, size_t length,
              size_t *outLength)
{
   /* Counted, not a string: a NUL escape byte is written like any other. */
   return EncodeWithText(&escapeByte, 1, flags, buffer, length, outLength);
}

// Undoes Escape_Encode when the escape byte was itself flagged there; otherwise a literal escape
// byte followed by two hex digits would be decoded too. An escape byte without two hex digits
// after it is kept as it stands, so malformed input does not fail.
char *
Escape_Decode(char escapeByte, const void *buffer, size_t length, size_t *outLength)
{
   const char *text = static_cast<const char *>(buffer);
   DynBuf b;
   Bool ok = TRUE;

   DynBuf_Init(&b);
   for (size_t i = 0; i < length && ok; i++) {
      // The length test comes first so that both digits lie inside the buffer. With "%41" and i at
      // 0, 3 - 0 > 2 holds and the digits give 4 * 16 + 1 = 65, an "A"; "%4" is copied unchanged.
      if (text[i] == escapeByte && length - i > 2 && HexValue(text[i + 1]) >= 0 &&
          HexValue(text[i + 2]) >= 0) {
         ok = AppendByte(&b, static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
         // Skips the two digits; the loop's own step passes the escape byte.
         i += 2;
      } else {
         ok = AppendByte(&b, text[i]);
      }
   }
   return Finish(&b, ok, outLength);
}

Bool
Escape_DecodeToBuffer(char escapeByte, const void *buffer, size_t length, char *out, size_t outSize)
{
   size_t decodedLength;
   char *decoded = Escape_Decode(escapeByte, buffer, length, &decodedLength);
   // The NULL test must come first, because a failed decoding leaves decodedLength unset. The
   // strict comparison keeps one byte of out for the terminator.
   Bool fits = decoded != NULL && decodedLength < outSize;

   if (fits) {
      // The extra byte is the NUL that Finish appended. When the text does not fit, out is not
      // touched.
      memcpy(out, decoded, decodedLength + 1);
   }
   free(decoded);
   return fits;
}

char *
Escape_ShellQuote(const void *buffer, size_t length, size_t *outLength)
{
   // A single-quoted shell string cannot contain a single quote, so each one closes the string,
   // adds a double-quoted quote and opens the string again: it's becomes 'it'"'"'s'. Empty input
   // gives '', which is still one shell word.
   static const char kQuotedQuote[] = "'\"'\"'";
   const char *text = static_cast<const char *>(buffer);
   DynBuf b;
   Bool ok;

   DynBuf_Init(&b);
   ok = AppendByte(&b, '\'');
   for (size_t i = 0; i < length && ok; i++) {
      ok = text[i] == '\'' ? DynBuf_Append(&b, kQuotedQuote, sizeof kQuotedQuote - 1)
                           : AppendByte(&b, text[i]);
   }
   ok = ok && AppendByte(&b, '\'');
   return Finish(&b, ok, outLength);
}

char *
Escape_RegexChars(const void *buffer, size_t length, size_t *outLength)
{
   // Characters outside this set, such as "+", "?" and "(", pass through without a backslash.
   return BackslashBefore("$*.[\\]^", buffer, length, outLength);
}

char *
Escape_Comma(const char *string)
{
   if (string == NULL) {
      return NULL;
   }
   // The backslash is escaped as well as the comma, so that one already in the text is not taken
   // for an escape when read back: a,b\c becomes a\,b\\c. Escape_Unescape with a backslash as the
   // escape byte reverses this.
   return BackslashBefore(",\\", string, strlen(string), NULL);
}

char *
Escape_StripCRBeforeLF(const void *buffer, size_t length, size_t *outLength)
{
   const char *text = static_cast<const char *>(buffer);
   DynBuf b;
   Bool ok = TRUE;

   DynBuf_Init(&b);
   for (size_t i = 0; i < length && ok; i++) {
      // Only the CR directly before an LF goes: CR CR LF becomes CR LF, and a CR at the end of the
      // buffer stays.
      if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') {
         continue;
      }
      ok = AppendByte(&b, text[i]);
   }
   return Finish(&b, ok, outLength);
}

// The result points into string. The escape test precedes the match, so searching for the escape
// byte itself finds nothing.
const char *
Escape_FindUnescaped(char escapeByte, const char *string, char character)
{
   Bool escaped = FALSE;

   for (const char *p = string; *p != '\0'; p++) {
      if (escaped) {
         escaped = FALSE;
      } else if (*p == escapeByte) {
         escaped = TRUE;
      } else if (*p == character) {
         return p;
      }
   }
   return NULL;
}

// Each escape byte is dropped and the character after it is kept literally, even another escape
// byte. One at the very end of the string has nothing to protect and disappears.
char *
Escape_Unescape(char escapeByte, const char *string)
{
   DynBuf b;
   Bool ok = TRUE;
   Bool escaped = FALSE;

   DynBuf_Init(&b);
   for (const char *p = string; *p != '\0' && ok; p++) {
      if (!escaped && *p == escapeByte) {
         escaped = TRUE;
         continue;
      }
      escaped = FALSE;
      ok = AppendByte(&b, *p);
   }
   return Finish(&b, ok, NULL);
}

// Each sequence shrinks to one byte, so out never overtakes p and the rewriting needs no second
// buffer. Unrecognised sequences such as \t keep their backslash.
void
Escape_UnescapeCInPlace(char *string)
{
   char *out = string;

   for (const char *p = string; *p != '\0';) {
      if (p[0] == '\\' && p[1] == '\\') {
         *out++ = '\\';
         p += 2;
      } else if (p[0] == '\\' && p[1] == 'n') {
         *out++ = '\n';
         p += 2;
      } else if (p[0] == '\\' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7' &&
                 p[3] >= '0' && p[3] <= '7') {
         *out++ = static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
         p += 4;
      } else {
         *out++ = *p++;
      }
   }
   *out = '\0';
}

namespace {

/* Every flagged byte of buffer as the escapeLength bytes of escapeText and two hex digits. */
char *
EncodeWithText(const char *escapeText, size_t escapeLength, const int *flags, const void *buffer,
               size_t length, size_t *outLength)
{
   // Read as unsigned so that bytes from 0x80 up index flags at 128 to 255 and not below it; flags
   // therefore needs 256 entries.
   const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
   DynBuf b;
   Bool ok = TRUE;

   DynBuf_Init(&b);
   for (size_t i = 0; i < length && ok; i++) {
      if (flags[bytes[i]] == 0) {
         ok = AppendByte(&b, static_cast<char>(bytes[i]));
         continue;
      }
      // High half first: byte 0x2F gives the digits "2" and "F".
      char hex[2] = {kHexDigits[bytes[i] >> 4], kHexDigits[bytes[i] & 0xF]};
      ok = DynBuf_Append(&b, escapeText, escapeLength) && DynBuf_Append(&b, hex, 2);
   }
   return Finish(&b, ok, outLength);
}

int
HexValue(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

Bool
AppendByte(DynBuf *b, char c)
{
   return DynBuf_Append(b, &c, 1);
}

/* The built text as a new string, or NULL (and the buffer freed) when building failed. */
char *
Finish(DynBuf *b, Bool ok, size_t *outLength)
{
   // The terminator goes in as an ordinary byte, which makes even an empty result a real allocated
   // string; it is then taken off the reported length. On failure outLength is not written.
   if (!ok || !AppendByte(b, '\0')) {
      DynBuf_Destroy(b);
      return NULL;
   }
   if (outLength != NULL) {
      *outLength = DynBuf_GetSize(b) - 1;
   }
   return static_cast<char *>(DynBuf_Detach(b));
}

char *
BackslashBefore(const char *specials, const void *buffer, size_t length, size_t *outLength)
{
   const char *text = static_cast<const char *>(buffer);
   DynBuf b;
   Bool ok = TRUE;

   DynBuf_Init(&b);
   for (size_t i = 0; i < length && ok; i++) {
      // strchr also matches the terminator of specials, so without the NUL test a NUL byte in the
      // buffer would get a backslash.
      if (text[i] != '\0' && strchr(specials, text[i]) != NULL) {
         ok = AppendByte(&b, '\\');
      }
      // Keeps a failure to append the backslash from being overwritten by a later success.
      ok = ok && AppendByte(&b, text[i]);
   }
   return Finish(&b, ok, outLength);
}

} // namespace
