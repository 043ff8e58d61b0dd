/*
 * The code-set layer's built-in converters, in use while ICU is off: UTF-8
 * (the current code set) to UTF-16LE, UTF-16 in both byte orders, US-ASCII
 * and ISO-8859-1 to UTF-8, UTF-8 to US-ASCII, and a validated copy between
 * equal encodings. Encoding names are resolved through the Unicode module's
 * table; any pair without a row here fails.
 */
#include "lib/misc/codesetInt.h"
#include "lib/public/codeset.h"
#include "lib/public/dynbuf.h"
#include "lib/public/unicode.h"

// Reads text one character at a time and appends its new form to a DynBuf. CodeSetBuiltinConvertDb
// maps the two names to encodings and picks the routine; codeset.cpp also calls
// CodeSetUtf16ToUtf8Db and CodeSetUtf8ToAsciiDb directly. The routines append as they go and stop
// at the first failure, so on FALSE db can hold partial output that the caller has to drop. For
// equal encodings the input is first run through a converter into a scratch buffer, where there is
// one to check it, and then copied unchanged.
static Bool BuiltinValidate(UnicodeEncoding encoding, const char *buffer, size_t length);
static Bool Utf8ToUtf16leDb(const char *buffer, size_t length, DynBuf *db);
static uint16_t Unit(const char *buffer, size_t index, Bool bigEndian);
static Bool AsciiToUtf8Db(const char *buffer, size_t length, unsigned policy, DynBuf *db);
static Bool Latin1ToUtf8Db(const char *buffer, size_t length, DynBuf *db);

Bool
CodeSetBuiltinConvertDb(const char *fromName, const char *buffer, size_t length, const char *toName,
                        unsigned policy, DynBuf *db)
{
   UnicodeEncoding from = Unicode_EncodingNameToEnum(fromName);
   UnicodeEncoding to = Unicode_EncodingNameToEnum(toName);

   if (from == to) {
      return BuiltinValidate(from, buffer, length) && DynBuf_Append(db, buffer, length);
   }
   /* The current code set is UTF-8: a UTF-8 source takes the current code set's rows. */
   if (from == UNICODE_ENCODING_UTF8) {
      // UTF-16LE is the one other target for UTF-8 here, so a request for US-ASCII fails; that
      // conversion has its own function, CodeSetUtf8ToAsciiDb.
      return to == UNICODE_ENCODING_UTF16_LE && Utf8ToUtf16leDb(buffer, length, db);
   }
   if (to != UNICODE_ENCODING_UTF8) {
      return FALSE;
   }
   // Of these rows only US-ASCII looks at policy; malformed UTF-16 fails whatever the policy is.
   switch (from) {
      case UNICODE_ENCODING_UTF16_LE:
         return CodeSetUtf16ToUtf8Db(buffer, length, FALSE, db);
      case UNICODE_ENCODING_UTF16_BE:
         return CodeSetUtf16ToUtf8Db(buffer, length, TRUE, db);
      case UNICODE_ENCODING_US_ASCII:
         return AsciiToUtf8Db(buffer, length, policy, db);
      case UNICODE_ENCODING_ISO_8859_1:
         return Latin1ToUtf8Db(buffer, length, db);
      default:
         return FALSE;
   }
}

Bool
CodeSetUtf16ToUtf8Db(const char *buffer, size_t length, Bool bigEndian, DynBuf *db)
{
   size_t count = length / 2;

   if (length % 2 != 0) {
      return FALSE;
   }
   for (size_t i = 0; i < count; i++) {
      uint32_t codePoint = Unit(buffer, i, bigEndian);

      // A low surrogate is legal only behind a high one, and the pair step below consumes it
      // there, so one met here stands alone.
      if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
         return FALSE;
      }
      if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
         uint16_t low;

         if (i + 1 >= count) {
            return FALSE;
         }
         low = Unit(buffer, ++i, bigEndian);
         if (low < 0xDC00 || low > 0xDFFF) {
            return FALSE;
         }
         // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
         codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      }
      if (!CodeSetAppendUtf8(db, codePoint)) {
         return FALSE;
      }
   }
   return TRUE;
}

Bool
CodeSetUtf8ToAsciiDb(const char *buffer, size_t length, unsigned policy, DynBuf *db)
{
   const char *end = buffer + length;

   for (const char *p = buffer; p < end;) {
      uint32_t codePoint;
      int n = CodeSetDecodeScalar(p, end, &codePoint);

      // One byte decoded means ASCII, since every other code point takes at least two.
      if (n == 1) {
         if (!DynBuf_Append(db, p, 1)) {
            return FALSE;
         }
      } else if (policy == CSGTG_NORMAL) {
         return FALSE;
      } else if ((policy & 1) != 0 && !DynBuf_Append(db, "\x1A", 1)) {
         return FALSE;
      }
      // A malformed byte is stepped over singly so that reading can resume at the next one: E2 82
      // cut short gives two 0x1A, while a whole two-byte character gives one.
      p += n == 0 ? 1 : n;
   }
   return TRUE;
}

/* Validates input in an encoding by converting it, as the same-encoding row requires. */
static Bool
BuiltinValidate(UnicodeEncoding encoding, const char *buffer, size_t length)
{
   DynBuf scratch;
   Bool ok = TRUE;

   DynBuf_Init(&scratch);
   switch (encoding) {
      case UNICODE_ENCODING_UTF8:
         ok = Utf8ToUtf16leDb(buffer, length, &scratch);
         break;
      case UNICODE_ENCODING_UTF16_LE:
         ok = CodeSetUtf16ToUtf8Db(buffer, length, FALSE, &scratch);
         break;
      case UNICODE_ENCODING_UTF16_BE:
         ok = CodeSetUtf16ToUtf8Db(buffer, length, TRUE, &scratch);
         break;
      case UNICODE_ENCODING_US_ASCII:
         // The check is strict whatever policy the conversion was given.
         ok = AsciiToUtf8Db(buffer, length, CSGTG_NORMAL, &scratch);
         break;
      // ISO-8859-1 comes here, as each of its byte values is a character.
      default:
         break;
   }
   DynBuf_Destroy(&scratch);
   return ok;
}

static Bool
Utf8ToUtf16leDb(const char *buffer, size_t length, DynBuf *db)
{
   const char *end = buffer + length;

   for (const char *p = buffer; p < end;) {
      uint32_t codePoint;
      int n = CodeSetDecodeScalar(p, end, &codePoint);
      uint16_t units[2];
      size_t count = 1;

      if (n == 0) {
         return FALSE;
      }
      p += n;
      if (codePoint > 0xFFFF) {
         // U+1F600 leaves 0xF600, whose top bits 0x3D give 0xD83D and low ten bits 0x200 give
         // 0xDE00.
         codePoint -= 0x10000;
         units[0] = (uint16_t)(0xD800 | (codePoint >> 10));
         units[1] = (uint16_t)(0xDC00 | (codePoint & 0x3FF));
         count = 2;
      } else {
         // The decoder refuses encoded surrogates, so this unit cannot be mistaken for half of a
         // pair.
         units[0] = (uint16_t)codePoint;
      }
      for (size_t i = 0; i < count; i++) {
         // Split by hand so that the output is little-endian on any host.
         unsigned char le[2] = {(unsigned char)(units[i] & 0xFF), (unsigned char)(units[i] >> 8)};

         if (!DynBuf_Append(db, le, 2)) {
            return FALSE;
         }
      }
   }
   return TRUE;
}

// index counts units, not bytes. Reading through unsigned char avoids sign extension and any need
// for buffer to be aligned.
static uint16_t
Unit(const char *buffer, size_t index, Bool bigEndian)
{
   const unsigned char *p = (const unsigned char *)buffer + 2 * index;

   return bigEndian ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
}

static Bool
AsciiToUtf8Db(const char *buffer, size_t length, unsigned policy, DynBuf *db)
{
   // Under a policy other than CSGTG_NORMAL each byte from 0x80 up is handled on its own: it
   // becomes U+FFFD, three bytes in UTF-8, or is dropped when bit 0 is clear.
   for (size_t i = 0; i < length; i++) {
      unsigned char byte = (unsigned char)buffer[i];

      if (byte < 0x80) {
         if (!DynBuf_Append(db, &byte, 1)) {
            return FALSE;
         }
      } else if (policy == CSGTG_NORMAL) {
         return FALSE;
      } else if ((policy & 1) != 0 && !DynBuf_Append(db, "\xEF\xBF\xBD", 3)) {
         return FALSE;
      }
   }
   return TRUE;
}

// A Latin-1 byte is its own code point, so only a failed append returns FALSE: 0xE9 becomes C3 A9.
static Bool
Latin1ToUtf8Db(const char *buffer, size_t length, DynBuf *db)
{
   for (size_t i = 0; i < length; i++) {
      if (!CodeSetAppendUtf8(db, (unsigned char)buffer[i])) {
         return FALSE;
      }
   }
   return TRUE;
}
