/*
 * The code-set layer (public header lib/public/codeset.h). Its built-in
 * converters cover the pairs the library needs without ICU: UTF-8 (the
 * current code set) to UTF-16LE, UTF-16 in both byte orders, US-ASCII and
 * ISO-8859-1 to UTF-8, and a validated copy between equal encodings. Once
 * CodeSet_Init has found ICU's data file every conversion goes through ICU
 * converters opened per call. Encoding names are resolved through the
 * Unicode module's table, so the two layers call each other.
 */
#include "lib/public/codeset.h"

#include <sys/stat.h>

#include <unicode/putil.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/dynbuf.h"
#include "lib/public/locationHook.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

#define ICU_DATA_FILE "icudt44l.dat"
#define ICU_FALLBACK_DIR                                                                           \
   "/Library/Application Support/Quorvant Zenlith"                                                 \
   "/icu"

static std::atomic<bool> useIcu{false};

static const char *zeroTerminator = "\0\0\0\0";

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

/* The caller-less pair of the original interface. */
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

/*
 * As CodeSetDecodeUtf8, but 0 also for an encoded surrogate or a value above
 * U+10FFFF: the sequences the validator refuses, so that counting code points
 * and validating agree.
 */
static int
DecodeScalar(const char *bytes, const char *end, uint32_t *codePoint)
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
      int n = DecodeScalar(p, end, &codePoint);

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
      n = DecodeScalar(p, end, &codePoint);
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

/* Appends the UTF-8 form of one valid code point. */
static Bool
AppendUtf8(DynBuf *db, uint32_t codePoint)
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
      if (*p >= 0x110000 || !AppendUtf8(&db, *p)) {
         DynBuf_Destroy(&db);
         return FALSE;
      }
   }
   *string = DynBuf_DetachString(&db);
   return TRUE;
}

/* ---------------------------------------------------------------------------
 * Output buffers.
 */

/* Ends db with the 4-byte zero and hands it out; FALSE (and nothing) on failure. */
static Bool
FinishOutput(DynBuf *db, Bool ok, char **out, size_t *outLength)
{
   size_t length = DynBuf_GetSize(db);

   if (ok && DynBuf_Append(db, zeroTerminator, 4) && DynBuf_Trim(db)) {
      *out = (char *)DynBuf_Detach(db);
      if (outLength != NULL) {
         *outLength = length;
      }
      return TRUE;
   }
   DynBuf_Destroy(db);
   *out = NULL;
   if (outLength != NULL) {
      *outLength = 0;
   }
   return FALSE;
}

/* ---------------------------------------------------------------------------
 * Built-in converters. Each appends to db and returns FALSE on failure.
 */

static Bool
Utf8ToUtf16leDb(const char *buffer, size_t length, DynBuf *db)
{
   const char *end = buffer + length;

   for (const char *p = buffer; p < end;) {
      uint32_t codePoint;
      int n = DecodeScalar(p, end, &codePoint);
      uint16_t units[2];
      size_t count = 1;

      if (n == 0) {
         return FALSE;
      }
      p += n;
      if (codePoint > 0xFFFF) {
         codePoint -= 0x10000;
         units[0] = (uint16_t)(0xD800 | (codePoint >> 10));
         units[1] = (uint16_t)(0xDC00 | (codePoint & 0x3FF));
         count = 2;
      } else {
         units[0] = (uint16_t)codePoint;
      }
      for (size_t i = 0; i < count; i++) {
         unsigned char le[2] = {(unsigned char)(units[i] & 0xFF), (unsigned char)(units[i] >> 8)};

         if (!DynBuf_Append(db, le, 2)) {
            return FALSE;
         }
      }
   }
   return TRUE;
}

static uint16_t
Unit(const char *buffer, size_t index, Bool bigEndian)
{
   const unsigned char *p = (const unsigned char *)buffer + 2 * index;

   return bigEndian ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
}

static Bool
Utf16ToUtf8Db(const char *buffer, size_t length, Bool bigEndian, DynBuf *db)
{
   size_t count = length / 2;

   if (length % 2 != 0) {
      return FALSE;
   }
   for (size_t i = 0; i < count; i++) {
      uint32_t codePoint = Unit(buffer, i, bigEndian);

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
         codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      }
      if (!AppendUtf8(db, codePoint)) {
         return FALSE;
      }
   }
   return TRUE;
}

static Bool
AsciiToUtf8Db(const char *buffer, size_t length, unsigned policy, DynBuf *db)
{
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

static Bool
Latin1ToUtf8Db(const char *buffer, size_t length, DynBuf *db)
{
   for (size_t i = 0; i < length; i++) {
      if (!AppendUtf8(db, (unsigned char)buffer[i])) {
         return FALSE;
      }
   }
   return TRUE;
}

static Bool
Utf8ToAsciiDb(const char *buffer, size_t length, unsigned policy, DynBuf *db)
{
   const char *end = buffer + length;

   for (const char *p = buffer; p < end;) {
      uint32_t codePoint;
      int n = DecodeScalar(p, end, &codePoint);

      if (n == 1) {
         if (!DynBuf_Append(db, p, 1)) {
            return FALSE;
         }
      } else if (policy == CSGTG_NORMAL) {
         return FALSE;
      } else if ((policy & 1) != 0 && !DynBuf_Append(db, "\x1A", 1)) {
         return FALSE;
      }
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
         ok = Utf16ToUtf8Db(buffer, length, FALSE, &scratch);
         break;
      case UNICODE_ENCODING_UTF16_BE:
         ok = Utf16ToUtf8Db(buffer, length, TRUE, &scratch);
         break;
      case UNICODE_ENCODING_US_ASCII:
         ok = AsciiToUtf8Db(buffer, length, CSGTG_NORMAL, &scratch);
         break;
      default:
         break;
   }
   DynBuf_Destroy(&scratch);
   return ok;
}

static Bool
BuiltinConvertDb(const char *fromName, const char *buffer, size_t length, const char *toName,
                 unsigned policy, DynBuf *db)
{
   UnicodeEncoding from = Unicode_EncodingNameToEnum(fromName);
   UnicodeEncoding to = Unicode_EncodingNameToEnum(toName);

   if (from == to) {
      return BuiltinValidate(from, buffer, length) && DynBuf_Append(db, buffer, length);
   }
   /* The current code set is UTF-8: a UTF-8 source takes the current code set's rows. */
   if (from == UNICODE_ENCODING_UTF8) {
      return to == UNICODE_ENCODING_UTF16_LE && Utf8ToUtf16leDb(buffer, length, db);
   }
   if (to != UNICODE_ENCODING_UTF8) {
      return FALSE;
   }
   switch (from) {
      case UNICODE_ENCODING_UTF16_LE:
         return Utf16ToUtf8Db(buffer, length, FALSE, db);
      case UNICODE_ENCODING_UTF16_BE:
         return Utf16ToUtf8Db(buffer, length, TRUE, db);
      case UNICODE_ENCODING_US_ASCII:
         return AsciiToUtf8Db(buffer, length, policy, db);
      case UNICODE_ENCODING_ISO_8859_1:
         return Latin1ToUtf8Db(buffer, length, db);
      default:
         return FALSE;
   }
}

/* ---------------------------------------------------------------------------
 * ICU converters.
 */

#define ICU_PIVOT_UNITS 1024

static Bool
SetIcuCallbacks(UConverter *source, UConverter *target, unsigned policy)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverterToUCallback toU;
   UConverterFromUCallback fromU;

   switch (policy) {
      case CSGTG_NORMAL:
         toU = UCNV_TO_U_CALLBACK_STOP;
         fromU = UCNV_FROM_U_CALLBACK_STOP;
         break;
      case CSGTG_SUBSTITUTE:
         toU = UCNV_TO_U_CALLBACK_SUBSTITUTE;
         fromU = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
         break;
      case CSGTG_IGNORE:
         toU = UCNV_TO_U_CALLBACK_SKIP;
         fromU = UCNV_FROM_U_CALLBACK_SKIP;
         break;
      default:
         NOT_IMPLEMENTED();
   }
   ucnv_setToUCallBack(source, toU, NULL, NULL, NULL, &status);
   ucnv_setFromUCallBack(target, fromU, NULL, NULL, NULL, &status);
   return U_SUCCESS(status);
}

static Bool
IcuConvertDb(const char *fromName, const char *buffer, size_t length, const char *toName,
             unsigned policy, DynBuf *db)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *source = ucnv_open(fromName, &status);
   UConverter *target = ucnv_open(toName, &status);
   Bool ok = U_SUCCESS(status) && SetIcuCallbacks(source, target, policy);
   size_t start = DynBuf_GetSize(db);
   size_t reserve = length + 4;

   UChar pivot[ICU_PIVOT_UNITS];
   UChar *pivotSource = pivot;
   UChar *pivotTarget = pivot;
   const char *in = buffer;
   size_t produced = 0;

   while (ok) {
      if (!DynBuf_Enlarge(db, start + reserve)) {
         ok = FALSE;
         break;
      }
      char *out = DynBuf_Get(db) + start + produced;
      char *outStart = out;

      status = U_ZERO_ERROR;
      ucnv_convertEx(target, source, &out, DynBuf_Get(db) + start + reserve, &in, buffer + length,
                     pivot, &pivotSource, &pivotTarget, pivot + ICU_PIVOT_UNITS,
                     produced == 0 && in == buffer, TRUE, &status);
      produced += (size_t)(out - outStart);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
         reserve *= 2;
         continue;
      }
      ok = U_SUCCESS(status);
      break;
   }
   if (ok) {
      db->size = start + produced;
   }
   ucnv_close(source);
   ucnv_close(target);
   return ok;
}

/* ---------------------------------------------------------------------------
 * Entry points.
 */

const char *
CodeSet_GetCurrentCodeSet(void)
{
   return "UTF-8";
}

Bool
CodeSet_Init(const char *icuDirectory)
{
   LocationLookupFunction lookup = Location_GetLookupFunction();
   char *directory;
   char *path;
   struct stat info;

   if (icuDirectory != NULL) {
      directory = Util_SafeStrdup(icuDirectory);
   } else if (lookup != NULL) {
      directory = lookup("icuDir");
      if (directory == NULL) {
         useIcu = false;
         return TRUE;
      }
   } else {
      directory = Util_SafeStrdup(ICU_FALLBACK_DIR);
   }
   path = Str_SafeAsprintf(NULL, "%s/%s", directory, ICU_DATA_FILE);
   if (stat(path, &info) == 0 && !S_ISDIR(info.st_mode)) {
      u_setDataDirectory(path);
      useIcu = true;
   } else {
      useIcu = false;
   }
   free(path);
   free(directory);
   return TRUE;
}

void
CodeSet_DisableIcu(void)
{
   useIcu = false;
}

/* The two caller-less entry points of the original interface. */
Bool
CodeSet_InitNoop(void)
{
   return TRUE;
}

Bool
CodeSet_DontUseIcu(void)
{
   return FALSE;
}

Bool
CodeSet_IsEncodingSupported(const char *name)
{
   if (useIcu) {
      UErrorCode status = U_ZERO_ERROR;
      UConverter *converter = ucnv_open(name, &status);
      Bool supported = U_SUCCESS(status);

      ucnv_close(converter);
      return supported;
   }
   return Unicode_EncodingNameToEnum(name) != UNICODE_ENCODING_UNKNOWN;
}

static Bool
ConvertWith(Bool icu, const char *fromName, const char *buffer, size_t length, const char *toName,
            unsigned policy, char **out, size_t *outLength)
{
   DynBuf db;
   Bool ok = TRUE;

   DynBuf_Init(&db);
   if (buffer != NULL && length > 0) {
      ok = icu ? IcuConvertDb(fromName, buffer, length, toName, policy, &db)
               : BuiltinConvertDb(fromName, buffer, length, toName, policy, &db);
   }
   return FinishOutput(&db, ok, out, outLength);
}

Bool
CodeSet_Convert(const char *fromName, const char *buffer, size_t length, const char *toName,
                unsigned policy, char **out, size_t *outLength)
{
   return ConvertWith(useIcu, fromName, buffer, length, toName, policy, out, outLength);
}

Bool
CodeSetBuiltinConvert(const char *fromName, const char *buffer, size_t length, const char *toName,
                      unsigned policy, char **out, size_t *outLength)
{
   return ConvertWith(FALSE, fromName, buffer, length, toName, policy, out, outLength);
}

Bool
CodeSet_Utf8ToUtf16le(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CodeSet_Convert("UTF-8", buffer, length, "UTF-16LE", CSGTG_NORMAL, out, outLength);
}

Bool
CodeSet_Utf16leToUtf8(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CodeSet_Convert("UTF-16LE", buffer, length, "UTF-8", CSGTG_NORMAL, out, outLength);
}

Bool
CodeSet_Utf16leToUtf8Db(const char *buffer, size_t length, DynBuf *db)
{
   size_t start = DynBuf_GetSize(db);
   Bool ok = useIcu ? IcuConvertDb("UTF-16LE", buffer, length, "UTF-8", CSGTG_NORMAL, db)
                    : Utf16ToUtf8Db(buffer, length, FALSE, db);

   if (!ok) {
      db->size = start;
   }
   return ok;
}

Bool
CodeSet_CurrentToUtf16le(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CodeSet_Convert(CodeSet_GetCurrentCodeSet(), buffer, length, "UTF-16LE", CSGTG_NORMAL,
                          out, outLength);
}

Bool
CodeSet_Utf16leToCurrent(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CodeSet_Convert("UTF-16LE", buffer, length, CodeSet_GetCurrentCodeSet(), CSGTG_NORMAL,
                          out, outLength);
}

Bool
CodeSet_Utf16beToCurrent(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CodeSet_Convert("UTF-16BE", buffer, length, CodeSet_GetCurrentCodeSet(), CSGTG_NORMAL,
                          out, outLength);
}

/* A copy with a single zero byte, as both directions are the identity here. */
static Bool
CopyWithZero(const char *buffer, size_t length, char **out, size_t *outLength)
{
   char *copy = (char *)Util_SafeMalloc(length + 1);

   if (length > 0) {
      memcpy(copy, buffer, length);
   }
   copy[length] = '\0';
   *out = copy;
   if (outLength != NULL) {
      *outLength = length;
   }
   return TRUE;
}

Bool
CodeSet_CurrentToUtf8(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CopyWithZero(buffer, length, out, outLength);
}

Bool
CodeSet_Utf8ToCurrent(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return CopyWithZero(buffer, length, out, outLength);
}

Bool
CodeSet_Utf8NormalizeDb(const char *buffer, size_t length, Bool precomposed, DynBuf *db)
{
   UErrorCode status = U_ZERO_ERROR;
   const UNormalizer2 *normalizer =
      precomposed ? unorm2_getNFCInstance(&status) : unorm2_getNFDInstance(&status);
   int32_t units = 0;
   UChar *source = NULL;
   UChar *normal = NULL;
   Bool ok = FALSE;

   if (U_FAILURE(status) || length > INT32_MAX / 4) {
      return FALSE;
   }
   source = (UChar *)Util_SafeMalloc((length + 1) * sizeof *source);
   u_strFromUTF8(source, (int32_t)length + 1, &units, buffer, (int32_t)length, &status);
   if (U_SUCCESS(status)) {
      /* Decomposition grows a unit into at most four (the standard's bound for NFD). */
      int32_t capacity = units * 4 + 1;
      int32_t normalUnits;

      normal = (UChar *)Util_SafeMalloc((size_t)capacity * sizeof *normal);
      normalUnits = unorm2_normalize(normalizer, source, units, normal, capacity, &status);
      if (U_SUCCESS(status)) {
         int32_t bytes = 0;
         size_t start = DynBuf_GetSize(db);
         size_t room = (size_t)normalUnits * 3 + 1;

         if (DynBuf_Enlarge(db, start + room)) {
            u_strToUTF8(DynBuf_Get(db) + start, (int32_t)room, &bytes, normal, normalUnits,
                        &status);
            if (U_SUCCESS(status)) {
               db->size = start + (size_t)bytes;
               ok = TRUE;
            }
         }
      }
   }
   free(normal);
   free(source);
   return ok;
}

static Bool
Normalize(const char *buffer, size_t length, Bool precomposed, char **out, size_t *outLength)
{
   DynBuf db;

   DynBuf_Init(&db);
   return FinishOutput(&db, CodeSet_Utf8NormalizeDb(buffer, length, precomposed, &db), out,
                       outLength);
}

Bool
CodeSet_Utf8ToPrecomposed(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return Normalize(buffer, length, TRUE, out, outLength);
}

Bool
CodeSet_Utf8ToDecomposed(const char *buffer, size_t length, char **out, size_t *outLength)
{
   return Normalize(buffer, length, FALSE, out, outLength);
}

Bool
CodeSet_Utf8ToAscii(const char *buffer, size_t length, unsigned policy, char **out,
                    size_t *outLength)
{
   DynBuf db;

   DynBuf_Init(&db);
   return FinishOutput(&db, Utf8ToAsciiDb(buffer, length, policy, &db), out, outLength);
}

/*
 * A conversion to UTF-16 that stops at the first invalid byte, its units
 * dropped as they come. Text in an encoding ICU has no converter for is not
 * valid text, and text that converts to no units at all (a byte-order mark
 * alone, an escape sequence of a stateful encoding) is. The units go to a
 * real buffer: a pre-flight with no room lets some converters pass text
 * whose end is cut short (the first half of a byte-order mark).
 */
static Bool
IcuValidate(const char *buffer, size_t length, const char *name)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *converter = ucnv_open(name, &status);
   UChar units[ICU_PIVOT_UNITS];
   const char *source = buffer;

   if (U_FAILURE(status)) {
      return FALSE;
   }
   ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
   VERIFY(U_SUCCESS(status));
   do {
      UChar *target = units;

      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &target, units + ICU_PIVOT_UNITS, &source, buffer + length, NULL,
                     TRUE, &status);
   } while (status == U_BUFFER_OVERFLOW_ERROR);
   ucnv_close(converter);
   return U_SUCCESS(status);
}

Bool
CodeSet_Validate(const char *buffer, size_t length, const char *name)
{
   char *scratch;
   Bool valid;

   VERIFY(length < ((size_t)1 << 31));
   if (length == 0) {
      return TRUE;
   }
   if (useIcu) {
      return IcuValidate(buffer, length, name);
   }
   valid = CodeSetBuiltinConvert(name, buffer, length, "UTF-8", CSGTG_NORMAL, &scratch, NULL);
   free(scratch);
   return valid;
}
