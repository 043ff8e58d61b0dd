/*
 * Conversions of the Unicode module between library strings (UTF-8) and
 * byte buffers in other encodings, with the module's policy: reading
 * foreign text in must succeed (invalid input ends the process), writing
 * library text out may fail (NULL). The byte work is the code-set layer's.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/dynbuf.h"
#include "lib/public/escape.h"
#include "lib/public/log.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

/* Bytes of one unit of the encoding's terminator. */
static size_t
TerminatorSize(UnicodeEncoding encoding)
{
   // Resolved first, so that a symbolic value such as the default is judged by the encoding it
   // stands for.
   switch (Unicode_ResolveEncoding(encoding)) {
      case UNICODE_ENCODING_UTF32_LE:
      case UNICODE_ENCODING_UTF32_BE:
      case UNICODE_ENCODING_UTF32:
         return 4;
      case UNICODE_ENCODING_UTF16_LE:
      case UNICODE_ENCODING_UTF16_BE:
      case UNICODE_ENCODING_UTF16:
         return 2;
      default:
         return 1;
   }
}

// The bytes before the terminator, which is one whole unit of zeros; the terminator itself is not
// counted. The buffer must hold one, as nothing else ends the search.
size_t
Unicode_LengthInBytes(const void *buffer, UnicodeEncoding encoding)
{
   size_t unit = TerminatorSize(encoding);
   const unsigned char *p = (const unsigned char *)buffer;
   size_t n = 0;

   if (unit == 1) {
      return strlen((const char *)buffer);
   }
   // Moves by whole units, because zeros that belong to two neighbouring units are no terminator:
   // in UTF-16LE the bytes 61 00 00 01 are U+0061 and U+0100. The inner loop stops at the first
   // non-zero byte and so never reads past the terminator.
   for (;; n += unit) {
      size_t zeros = 0;

      while (zeros < unit && p[n + zeros] == 0) {
         zeros++;
      }
      if (zeros == unit) {
         return n;
      }
   }
}

// Counts units, not characters: a surrogate pair counts as two.
size_t
UnicodeUtf16Length(const uint16_t *units)
{
   size_t n = 0;

   while (units[n] != 0) {
      n++;
   }
   return n;
}

uint16_t *
UnicodeUtf16Duplicate(const uint16_t *units)
{
   size_t bytes;

   if (units == NULL) {
      return NULL;
   }
   // One unit more than the length, so that the terminator is copied along.
   bytes = (UnicodeUtf16Length(units) + 1) * sizeof *units;
   return (uint16_t *)memcpy(Util_SafeMalloc(bytes), units, bytes);
}

// The length in bytes; a character outside ASCII counts more than once.
size_t
UnicodeUtf8Length(const char *string)
{
   return strlen(string);
}

char *
Unicode_Duplicate(const char *string)
{
   return Util_SafeStrdup(string);
}

// Renders bytes as printable ASCII, each flagged byte as \x and two hex digits. A negative length
// means up to the encoding's terminator.
char *
Unicode_EscapeBuffer(const void *buffer, ptrdiff_t length, UnicodeEncoding encoding)
{
   int flags[256] = {0};

   if (length < 0) {
      length = (ptrdiff_t)Unicode_LengthInBytes(buffer, encoding);
   }
   for (int b = 0; b < 256; b++) {
      // Control characters, the backslash and everything from 0x7F up are escaped. Escaping the
      // backslash (0x5C) keeps the result unambiguous, since a \x in the output can then only be
      // an escape.
      flags[b] = b <= 0x1F || b == 0x5C || b >= 0x7F;
   }
   return Escape_EncodeWithString("\\x", flags, buffer, (size_t)length, NULL);
}

// Gives a new UTF-8 string that the caller frees. NULL comes back only for a NULL buffer; bytes
// that cannot be converted end the process, so callers have no failure to check for.
char *
Unicode_AllocWithLength(const void *buffer, ptrdiff_t length, UnicodeEncoding encoding)
{
   char *utf8;

   if (buffer == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   if (length < 0) {
      length = (ptrdiff_t)Unicode_LengthInBytes(buffer, encoding);
   }
   // The substituting policy does not make every input acceptable: C3 28 given as UTF-8 still
   // fails and ends in the panic below.
   if (!CodeSet_Convert(Unicode_EncodingEnumToName(encoding), (const char *)buffer, (size_t)length,
                        "UTF-8", CSGTG_SUBSTITUTE, &utf8, NULL)) {
      char *escaped = Unicode_EscapeBuffer(buffer, length, encoding);

      Panic("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n",
            "Unicode_AllocWithLength", escaped != NULL ? escaped : "(couldn't escape bytes)",
            Unicode_EncodingEnumToName(encoding));
   }
   return utf8;
}

/*
 * A new zeroed array for the entries of list and their number: count, or up
 * to and including its NULL when count is negative.
 */
static char **
NewListFor(char **list, ptrdiff_t count, size_t *n)
{
   *n = 0;
   // A given count is taken as it is, and the new array then has no terminating NULL of its own.
   // Otherwise the NULL is counted, so the new list ends the way the old one does.
   if (count >= 0) {
      *n = (size_t)count;
   } else {
      while (list[*n] != NULL) {
         (*n)++;
      }
      (*n)++;
   }
   // At least one entry is asked for, as an allocation of zero bytes may give NULL, which a caller
   // of Unicode_ConvertListToEncoding would take for a failed conversion.
   return (char **)Util_SafeCalloc(*n == 0 ? 1 : *n, sizeof(char *));
}

char **
Unicode_ConvertListFromEncoding(char **list, ptrdiff_t count, UnicodeEncoding encoding)
{
   size_t n;
   char **out;

   if (list == NULL) {
      return NULL;
   }
   out = NewListFor(list, count, &n);
   for (size_t i = 0; i < n; i++) {
      // A NULL entry, the terminator included, stays NULL.
      out[i] = Unicode_AllocWithLength(list[i], -1, encoding);
   }
   return out;
}

// Gives new terminated bytes in the encoding, or NULL if the string is NULL or cannot be expressed
// in it. The count in bytesOut excludes the terminator and is left untouched when NULL is
// returned. A length that is not negative is used unchecked, so it must not go beyond the string.
void *
Unicode_GetAllocBytes(const char *string, UnicodeEncoding encoding, ptrdiff_t length,
                      size_t *bytesOut)
{
   char *out = NULL;
   size_t outLength = 0;

   if (string == NULL) {
      return NULL;
   }
   if (length < 0) {
      length = (ptrdiff_t)strlen(string);
   }
   switch (Unicode_ResolveEncoding(encoding)) {
      case UNICODE_ENCODING_UTF8:
         // Library strings are UTF-8 already, so the bytes are copied and not converted.
         out = (char *)Util_SafeMalloc((size_t)length + 1);
         memcpy(out, string, (size_t)length);
         out[length] = '\0';
         outLength = (size_t)length;
         break;
      case UNICODE_ENCODING_UTF16_LE:
         if (!CodeSet_Utf8ToUtf16le(string, (size_t)length, &out, &outLength)) {
            // UTF-16 can express every character, so a failure here means that the string was not
            // valid UTF-8. That is fatal, unlike a character the target set lacks, which gives
            // NULL.
            NOT_IMPLEMENTED();
         }
         break;
      case UNICODE_ENCODING_US_ASCII:
         // The whole range is checked before anything is allocated, so the early return has
         // nothing to free.
         for (ptrdiff_t i = 0; i < length; i++) {
            if ((unsigned char)string[i] >= 0x80) {
               return NULL;
            }
         }
         out = (char *)Util_SafeMalloc((size_t)length + 1);
         memcpy(out, string, (size_t)length);
         out[length] = '\0';
         outLength = (size_t)length;
         break;
      default:
         if (!CodeSet_Convert("UTF-8", string, (size_t)length, Unicode_EncodingEnumToName(encoding),
                              CSGTG_NORMAL, &out, &outLength)) {
            return NULL;
         }
         break;
   }
   if (bytesOut != NULL) {
      *bytesOut = outLength;
   }
   return out;
}

void *
Unicode_ConvertToEncoding(const char *string, UnicodeEncoding encoding)
{
   return string == NULL ? NULL : Unicode_GetAllocBytes(string, encoding, -1, NULL);
}

void *
Unicode_GetAllocBytesWithLength(const char *string, UnicodeEncoding encoding, ptrdiff_t length)
{
   return string == NULL ? NULL : Unicode_GetAllocBytes(string, encoding, length, NULL);
}

// Converts all entries or none: the result is a full list, or NULL with everything made so far
// released.
char **
Unicode_ConvertListToEncoding(char **list, ptrdiff_t count, UnicodeEncoding encoding)
{
   size_t n;
   char **out;

   if (list == NULL) {
      return NULL;
   }
   out = NewListFor(list, count, &n);
   for (size_t i = 0; i < n; i++) {
      // Skipped because Unicode_GetAllocBytes answers NULL for a NULL string, which would look
      // like a failure. The new array is zeroed, so the entry is NULL already.
      if (list[i] == NULL) {
         continue;
      }
      out[i] = (char *)Unicode_GetAllocBytes(list[i], encoding, -1, NULL);
      if (out[i] == NULL) {
         // Only the entries before i were filled. Those skipped above are NULL, which free
         // accepts.
         for (size_t j = 0; j < i; j++) {
            free(out[j]);
         }
         free(out);
         return NULL;
      }
   }
   return out;
}

// Finds out by doing the whole conversion and throwing the bytes away, so it costs as much as
// converting. A NULL string counts as convertible.
Bool
Unicode_CanConvertToEncoding(const char *string, UnicodeEncoding encoding)
{
   void *bytes;

   if (string == NULL) {
      return TRUE;
   }
   bytes = Unicode_GetAllocBytes(string, encoding, -1, NULL);
   free(bytes);
   return bytes != NULL;
}

/* The length of the longest prefix of at most max bytes that ends on a character boundary. */
static size_t
Utf8Cut(const char *string, size_t length, size_t max)
{
   size_t cut;

   if (length <= max) {
      return length;
   }
   cut = max;
   // string[cut] is the first byte left out. If it is a continuation byte (10xxxxxx), the
   // character it belongs to began earlier and would be split, so the cut moves back to that
   // character's lead byte. For a, C3, A9 and a max of 2 it sees A9, steps back to C3 and returns
   // 1.
   while (cut > 0 && ((unsigned char)string[cut] & 0xC0) == 0x80) {
      cut--;
   }
   return cut;
}

// Converts into the caller's buffer of maxBytes bytes, terminator included, and cuts what does not
// fit. TRUE means that the whole string was copied. The count in bytesCopied is without the
// terminator.
Bool
Unicode_CopyBytes(void *destination, const char *string, size_t maxBytes, size_t *bytesCopied,
                  UnicodeEncoding encoding)
{
   char *out = (char *)destination;
   size_t length = strlen(string);
   size_t copied = 0;
   Bool all = FALSE;

   // There is no room even for a terminator, so nothing is written. Returning here also keeps
   // maxBytes - 1 below from wrapping around.
   if (maxBytes == 0) {
      if (bytesCopied != NULL) {
         *bytesCopied = 0;
      }
      return length == 0;
   }
   switch (Unicode_ResolveEncoding(encoding)) {
      case UNICODE_ENCODING_US_ASCII:
         // One character outside ASCII refuses the whole string, leaving an empty result, not the
         // part before it. Text that passes has the same bytes in UTF-8 and shares that case's
         // copy.
         for (size_t i = 0; i < length; i++) {
            if ((unsigned char)string[i] >= 0x80) {
               out[0] = '\0';
               if (bytesCopied != NULL) {
                  *bytesCopied = 0;
               }
               return FALSE;
            }
         }
         /* FALLTHROUGH */
      case UNICODE_ENCODING_UTF8:
         copied = Utf8Cut(string, length, maxBytes - 1);
         memcpy(out, string, copied);
         out[copied] = '\0';
         all = copied == length;
         break;
      case UNICODE_ENCODING_UTF16_LE: {
         char *units;
         size_t unitBytes;

         if (!CodeSet_Utf8ToUtf16le(string, length, &units, &unitBytes)) {
            NOT_IMPLEMENTED();
         }
         // One byte cannot hold the two-byte terminator. The result is FALSE with nothing copied,
         // even for an empty string.
         if (maxBytes < 2) {
            out[0] = '\0';
            free(units);
            break;
         }
         // Two bytes are kept for the terminator and the rest is rounded down to whole units: a
         // maxBytes of 7 leaves 5, of which 4 are used.
         copied = unitBytes < maxBytes - 2 ? unitBytes : (maxBytes - 2) & ~(size_t)1;
         // Only a text that was cut can end in half a pair. If the last unit kept is a high
         // surrogate (D800 to DBFF), its low half was left out, so it is dropped too. With a
         // maxBytes of 6, an a and U+1F600 give 4 bytes at first, the last unit is D83D, and 2
         // bytes remain.
         if (copied < unitBytes && copied >= 2) {
            uint16_t last = (uint16_t)((unsigned char)units[copied - 2] |
                                       ((unsigned char)units[copied - 1] << 8));

            if (last >= 0xD800 && last <= 0xDBFF) {
               copied -= 2;
            }
         }
         memcpy(out, units, copied);
         out[copied] = '\0';
         out[copied + 1] = '\0';
         all = copied == unitBytes;
         free(units);
         break;
      }
      default: {
         char *converted;
         size_t convertedLength;

         if (!CodeSet_Convert("UTF-8", string, length, Unicode_EncodingEnumToName(encoding),
                              CSGTG_NORMAL, &converted, &convertedLength)) {
            // A character the encoding lacks leaves an empty result; all is still FALSE from its
            // initial value.
            out[0] = '\0';
            copied = 0;
            break;
         }
         copied = convertedLength < maxBytes - 1 ? convertedLength : maxBytes - 1;
         memcpy(out, converted, copied);
         out[copied] = '\0';
         all = copied == convertedLength;
         free(converted);
         break;
      }
   }
   if (bytesCopied != NULL) {
      *bytesCopied = copied;
   }
   return all;
}

// A buffer size to allocate before converting, terminator included. It is exact for UTF-8 and
// otherwise an estimate made from the bytes alone, without converting anything.
size_t
Unicode_BytesRequired(const char *string, UnicodeEncoding encoding)
{
   size_t steps = 0;
   size_t unit;

   encoding = Unicode_ResolveEncoding(encoding);
   if (encoding == UNICODE_ENCODING_UTF8) {
      return strlen(string) + 1;
   }
   for (const unsigned char *p = (const unsigned char *)string; *p != '\0'; steps++) {
      // A byte below 0x80 is one step, otherwise two bytes are taken together. A four-byte
      // character thus gives two steps, matching its two UTF-16 units. The test of p[1] keeps the
      // pointer from jumping over the terminator when one byte is left.
      p += *p < 0x80 || p[1] == '\0' ? 1 : 2;
   }
   switch (encoding) {
      case UNICODE_ENCODING_UTF16_LE:
      case UNICODE_ENCODING_UTF16_BE:
      case UNICODE_ENCODING_UTF16:
         unit = 2;
         break;
      case UNICODE_ENCODING_UTF32_LE:
      case UNICODE_ENCODING_UTF32_BE:
      case UNICODE_ENCODING_UTF32:
         unit = 4;
         break;
      case UNICODE_ENCODING_US_ASCII:
      case UNICODE_ENCODING_ISO_8859_1:
      case UNICODE_ENCODING_WINDOWS_1252:
         unit = 1;
         break;
      default:
         unit = 7;
         break;
   }
   // The 10 extra steps leave room for the terminator: two ASCII letters in UTF-16 give (2 + 10) *
   // 2 = 24.
   return (steps + 10) * unit;
}

// A negative length means up to the terminator. NULL is valid whatever the length, in line with
// the conversions here, which pass NULL through.
Bool
Unicode_IsBufferValid(const void *buffer, ptrdiff_t length, UnicodeEncoding encoding)
{
   const char *bytes = (const char *)buffer;

   if (buffer == NULL) {
      return TRUE;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   switch (encoding) {
      case UNICODE_ENCODING_UTF8:
         // With a length given, a zero byte inside the buffer is one more character and does not
         // end the check.
         return length < 0 ? CodeSet_IsValidUTF8String(bytes)
                           : CodeSet_IsValidUTF8(bytes, (size_t)length);
      case UNICODE_ENCODING_US_ASCII:
         if (length < 0) {
            length = (ptrdiff_t)strlen(bytes);
         }
         for (ptrdiff_t i = 0; i < length; i++) {
            if ((unsigned char)bytes[i] > 0x7F) {
               return FALSE;
            }
         }
         return TRUE;
      default:
         if (length < 0) {
            length = (ptrdiff_t)Unicode_LengthInBytes(buffer, encoding);
         }
         return CodeSet_Validate(bytes, (size_t)length, Unicode_EncodingEnumToName(encoding));
   }
}

Bool
Unicode_IsStringValidUTF8(const char *string)
{
   return CodeSet_IsValidUTF8String(string);
}

/* The value of digits hex digits at text; a character that is not one is not implemented. */
static uint32_t
HexDigits(const char *text, int digits)
{
   // Room for the longest escape, 8 digits, and a terminator; digits must not be larger.
   char copy[9];

   for (int d = 0; d < digits; d++) {
      // The check also ends the loop at the end of the text, since the terminating zero is no hex
      // digit. It keeps out the blanks and signs that strtoul would accept as well.
      if (!isxdigit((unsigned char)text[d])) {
         NOT_IMPLEMENTED();
      }
      copy[d] = text[d];
   }
   copy[digits] = '\0';
   return (uint32_t)strtoul(copy, NULL, 16);
}

/* Appends one value as UTF-16LE: one unit, or a surrogate pair above U+FFFF. */
static void
AppendUtf16le(DynBuf *units, uint32_t value)
{
   uint16_t pair[2] = {(uint16_t)value, 0};
   size_t count = 1;

   if (value > 0xFFFF) {
      // The 20 bits left after the subtraction are split in two. For U+1F600 that is 0xF600: the
      // upper ten bits are 0x3D, giving D83D, and the lower ten 0x200, giving DE00.
      value -= 0x10000;
      pair[0] = (uint16_t)(0xD800 | (value >> 10));
      pair[1] = (uint16_t)(0xDC00 | (value & 0x3FF));
      count = 2;
   }
   for (size_t i = 0; i < count; i++) {
      // The low byte is written first by hand, so the result does not depend on the byte order of
      // the machine.
      unsigned char le[2] = {(unsigned char)(pair[i] & 0xFF), (unsigned char)(pair[i] >> 8)};

      DynBuf_SafeAppend(units, le, 2, __FILE__, __LINE__);
   }
}

/*
 * The values are gathered as UTF-16, so that an escaped surrogate pair (D83D
 * then DE00) becomes the one character it encodes (U+1F600); a surrogate
 * left unpaired cannot be converted and, like every other malformed input
 * here, is fatal.
 */
char *
UnicodeAllocUnescaped(const char *text, Bool unescape)
{
   size_t length = strlen(text);
   DynBuf units;
   char *utf8;

   if (!unescape) {
      return Util_SafeStrdup(text);
   }
   DynBuf_Init(&units);
   for (size_t i = 0; i < length; i++) {
      unsigned char c = (unsigned char)text[i];
      uint32_t value = c;

      // Only ASCII is accepted while unescaping; other characters have to be written as escapes.
      VERIFY(c <= 0x7F);
      // A backslash that is the last character has nothing to escape and is kept as a plain
      // backslash.
      if (c == '\\' && i + 1 < length) {
         unsigned char kind = (unsigned char)text[++i];
         int digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;

         VERIFY(kind <= 0x7F);
         value = kind;
         if (digits > 0) {
            // i is at the u or U, so the digits begin one further on. Adding digits leaves i at
            // the last of them, and the loop's own step moves past it.
            value = HexDigits(text + i + 1, digits);
            i += (size_t)digits;
         }
      }
      // Larger values have no surrogate pair, and AppendUtf16le would compute wrong units for
      // them.
      VERIFY(value < 0x110000);
      AppendUtf16le(&units, value);
   }
   // Surrogates are judged only here, over the whole text, as a half cannot be refused before it
   // is known what follows it. The units are released once they have been read, and only then is
   // the outcome verified.
   Bool converted = CodeSet_Utf16leToUtf8(DynBuf_Get(&units), DynBuf_GetSize(&units), &utf8, NULL);
   DynBuf_Destroy(&units);
   VERIFY(converted);
   return utf8;
}
