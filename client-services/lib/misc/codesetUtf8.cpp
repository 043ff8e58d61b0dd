/*
 * UTF-8 text of the code-set layer: the validation automaton, decoding one
 * sequence, counting and offsets in code points, and UTF-8 to and from
 * arrays of UTF-32 code points. Every check here accepts exactly well-formed
 * UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), so the
 * validators, the counters and the converters agree on what is text.
 */
#include <cstdlib>
#include <cstring>

#include "lib/misc/codesetInt.h"
#include "lib/public/codeset.h"
#include "lib/public/dynbuf.h"
#include "lib/public/util.h"

/* ---------------------------------------------------------------------------
 * UTF-8 validation automaton.
 *
 * Byte classes: 0 ASCII, 1 80-8F, 2 90-9F, 3 A0-BF, 4 never valid (C0, C1,
 * F5-FF), 5 C2-DF, 6 E0, 7 E1-EC and EE-EF, 8 ED, 9 F0, 10 F1-F3, 11 F4.
 * States: 0 complete, 1 rejected, 2 one continuation byte missing, 3 two
 * missing, 4 after E0 (A0-BF next), 5 after ED (80-9F next), 6 after F0
 * (90-BF next), 7 three missing, 8 after F4 (80-8F next).
 */

enum { UTF8_ACCEPT = 0, UTF8_REJECT = 1, UTF8_STATES = 9 };

struct Utf8Automaton {
   uint8_t byteClass[256];
   uint8_t next[UTF8_STATES * 16];
};

static constexpr Utf8Automaton
MakeUtf8Automaton(void)
{
   Utf8Automaton a{};

   for (int b = 0; b < 256; b++) {
      a.byteClass[b] = b < 0x80    ? 0
                       : b < 0x90  ? 1
                       : b < 0xA0  ? 2
                       : b < 0xC0  ? 3
                       : b < 0xC2  ? 4
                       : b < 0xE0  ? 5
                       : b == 0xE0 ? 6
                       : b == 0xED ? 8
                       : b < 0xF0  ? 7
                       : b == 0xF0 ? 9
                       : b < 0xF4  ? 10
                       : b == 0xF4 ? 11
                                   : 4;
   }
   for (int i = 0; i < UTF8_STATES * 16; i++) {
      a.next[i] = UTF8_REJECT;
   }
   const uint8_t leads[12] = {UTF8_ACCEPT, UTF8_REJECT, UTF8_REJECT, UTF8_REJECT, UTF8_REJECT, 2,
                              4,           3,           5,           6,           7,           8};
   for (int c = 0; c < 12; c++) {
      a.next[UTF8_ACCEPT * 16 + c] = leads[c];
   }
   for (int c = 1; c <= 3; c++) {
      a.next[2 * 16 + c] = UTF8_ACCEPT;
      a.next[3 * 16 + c] = 2;
      a.next[7 * 16 + c] = 3;
   }
   a.next[4 * 16 + 3] = 2;
   a.next[5 * 16 + 1] = 2;
   a.next[5 * 16 + 2] = 2;
   a.next[6 * 16 + 2] = 3;
   a.next[6 * 16 + 3] = 3;
   a.next[8 * 16 + 1] = 3;
   return a;
}

static constexpr Utf8Automaton utf8Automaton = MakeUtf8Automaton();

static uint8_t
Utf8Step(uint8_t state, uint8_t byte)
{
   return utf8Automaton.next[state * 16 + utf8Automaton.byteClass[byte]];
}

/*
 *-----------------------------------------------------------------------------
 * CodeSet_IsValidUTF8String --
 *    TRUE when the NUL-terminated string is well-formed UTF-8.
 *-----------------------------------------------------------------------------
 */
Bool
CodeSet_IsValidUTF8String(const char *string)
{
   uint8_t state = UTF8_ACCEPT;

   for (const unsigned char *p = (const unsigned char *)string; *p != '\0'; p++) {
      state = Utf8Step(state, *p);
      if (state == UTF8_REJECT) {
         return FALSE;
      }
   }
   return state == UTF8_ACCEPT;
}

/*
 *-----------------------------------------------------------------------------
 * CodeSet_IsValidUTF8 --
 *    TRUE when exactly length bytes are well-formed UTF-8 (zero bytes count
 *    as ASCII; an empty buffer is valid).
 *-----------------------------------------------------------------------------
 */
Bool
CodeSet_IsValidUTF8(const char *bytes, size_t length)
{
   uint8_t state = UTF8_ACCEPT;

   for (size_t i = 0; i < length; i++) {
      state = Utf8Step(state, (unsigned char)bytes[i]);
      if (state == UTF8_REJECT) {
         return FALSE;
      }
   }
   return state == UTF8_ACCEPT;
}

/* The variant that refuses zero bytes; nothing calls it. */
Bool
CodeSet_IsStringValidUTF8NoNul(const char *bytes, size_t length)
{
   return memchr(bytes, '\0', length) == NULL && CodeSet_IsValidUTF8(bytes, length);
}

/* ---------------------------------------------------------------------------
 * Code points.
 */

int
CodeSetDecodeUtf8(const char *bytes, const char *end, uint32_t *codePoint)
{
   const unsigned char *p = (const unsigned char *)bytes;
   const unsigned char *e = (const unsigned char *)end;
   uint32_t value;
   int length;

   if (p >= e) {
      return 0;
   }
   if (*p < 0x80) {
      *codePoint = *p;
      return 1;
   }
   if (*p < 0xC2 || *p > 0xF4) {
      return 0;
   }
   length = *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
   if (e - p < length) {
      return 0;
   }
   value = *p & (0x7F >> length);
   for (int i = 1; i < length; i++) {
      if ((p[i] & 0xC0) != 0x80) {
         return 0;
      }
      value = (value << 6) | (p[i] & 0x3F);
   }
   static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
   if (value < minimum[length]) {
      return 0;
   }
   *codePoint = value;
   return length;
}

/* Shared with the built-in converters (codesetInt.h). */
int
CodeSetDecodeScalar(const char *bytes, const char *end, uint32_t *codePoint)
{
   int n = CodeSetDecodeUtf8(bytes, end, codePoint);

   if (n == 0 || (*codePoint >= 0xD800 && *codePoint <= 0xDFFF) || *codePoint > 0x10FFFF) {
      return 0;
   }
   return n;
}

int
CodeSet_LengthInCodePoints(const char *string)
{
   const char *end = string + strlen(string);
   int count = 0;

   for (const char *p = string; p < end; count++) {
      uint32_t codePoint;
      int n = CodeSetDecodeScalar(p, end, &codePoint);

      if (n == 0) {
         return -1;
      }
      p += n;
   }
   return count;
}

int
CodeSet_CodePointOffsetToByteOffset(const char *string, int count)
{
   const char *end = string + strlen(string);
   const char *p = string;
   const char *offset = NULL;

   if (count == 0) {
      return 0;
   }
   if (count < 0) {
      return -1;
   }
   /* The whole string is read: an invalid tail makes the string invalid. */
   int seen = 0;
   for (; p < end; seen++) {
      uint32_t codePoint;
      int n;

      if (seen == count) {
         offset = p;
      }
      n = CodeSetDecodeScalar(p, end, &codePoint);
      if (n == 0) {
         return -1;
      }
      p += n;
   }
   if (seen == count) {
      offset = p;
   }
   return offset == NULL ? -1 : (int)(offset - string);
}

Bool
CodeSet_UTF8ToUTF32(const char *string, uint32_t **codePoints)
{
   int count;

   *codePoints = NULL;
   if (string == NULL) {
      return TRUE;
   }
   count = CodeSet_IsValidUTF8String(string) ? CodeSet_LengthInCodePoints(string) : -1;
   if (count < 0) {
      return FALSE;
   }

   uint32_t *out = (uint32_t *)Util_SafeCalloc((size_t)count + 1, sizeof *out);
   const char *end = string + strlen(string);
   const char *p = string;

   for (int i = 0; i < count; i++) {
      p += CodeSetDecodeUtf8(p, end, &out[i]);
   }
   *codePoints = out;
   return TRUE;
}

/* Shared with the built-in converters (codesetInt.h). */
Bool
CodeSetAppendUtf8(DynBuf *db, uint32_t codePoint)
{
   unsigned char bytes[4];
   size_t n;

   if (codePoint < 0x80) {
      bytes[0] = (unsigned char)codePoint;
      n = 1;
   } else if (codePoint < 0x800) {
      bytes[0] = (unsigned char)(0xC0 | (codePoint >> 6));
      bytes[1] = (unsigned char)(0x80 | (codePoint & 0x3F));
      n = 2;
   } else if (codePoint < 0x10000) {
      bytes[0] = (unsigned char)(0xE0 | (codePoint >> 12));
      bytes[1] = (unsigned char)(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[2] = (unsigned char)(0x80 | (codePoint & 0x3F));
      n = 3;
   } else {
      bytes[0] = (unsigned char)(0xF0 | (codePoint >> 18));
      bytes[1] = (unsigned char)(0x80 | ((codePoint >> 12) & 0x3F));
      bytes[2] = (unsigned char)(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[3] = (unsigned char)(0x80 | (codePoint & 0x3F));
      n = 4;
   }
   return DynBuf_Append(db, bytes, n);
}

Bool
CodeSet_UTF32ToUTF8(const uint32_t *codePoints, char **string)
{
   DynBuf db;

   *string = NULL;
   if (codePoints == NULL) {
      return TRUE;
   }
   DynBuf_Init(&db);
   for (const uint32_t *p = codePoints; *p != 0; p++) {
      if (*p >= 0x110000 || !CodeSetAppendUtf8(&db, *p)) {
         DynBuf_Destroy(&db);
         return FALSE;
      }
   }
   *string = DynBuf_DetachString(&db);
   return TRUE;
}
