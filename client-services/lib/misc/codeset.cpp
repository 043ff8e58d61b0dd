/*
 * The code-set layer (public header lib/public/codeset.h): its conversion
 * entry points, which take the ICU converters (codesetIcu.cpp) once
 * CodeSet_Init has turned them on and the built-in ones (codesetBuiltin.cpp)
 * otherwise, hand out buffers ending in a 4-byte zero, and normalise UTF-8
 * the same way in both modes. The UTF-8 checks and code points are in
 * codesetUtf8.cpp. Encoding names are resolved through the Unicode module's
 * table, so the two layers call each other.
 */
#include "lib/public/codeset.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/misc/codesetInt.h"
#include "lib/public/csVerify.h"
#include "lib/public/dynbuf.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

// Gives callers whole converted buffers, built from converters that only append to a DynBuf. The
// UTF-16 conversions to a new buffer pass through CodeSet_Convert to ConvertWith, which runs the
// chosen converter on a local DynBuf; FinishOutput then detaches the result to the caller or
// destroys it and stores NULL. The Db variants append to the caller's DynBuf instead and leave its
// size as it was on failure. Which converter runs is decided anew on each call from the ICU
// switch.
static const char *zeroTerminator = "\0\0\0\0";

static Bool ConvertWith(Bool icu, const char *fromName, const char *buffer, size_t length,
                        const char *toName, unsigned policy, char **out, size_t *outLength);
static Bool FinishOutput(DynBuf *db, Bool ok, char **out, size_t *outLength);
static Bool CopyWithZero(const char *buffer, size_t length, char **out, size_t *outLength);
static Bool Normalize(const char *buffer, size_t length, Bool precomposed, char **out,
                      size_t *outLength);

// CodeSet_CurrentToUtf8 and CodeSet_Utf8ToCurrent rely on this fixed answer: they copy without
// converting, so another name here would make them wrong.
const char *
CodeSet_GetCurrentCodeSet(void)
{
   return "UTF-8";
}

Bool
CodeSet_Noop1(void)
{
   return FALSE;
}

Bool
CodeSet_Noop2(void)
{
   return TRUE;
}

// The two modes consult different tables, so the answer for a name can change once ICU is switched
// on or off.
Bool
CodeSet_IsEncodingSupported(const char *name)
{
   if (CodeSetIcuInUse()) {
      return CodeSetIcuHasConverter(name);
   }
   return Unicode_EncodingNameToEnum(name) != UNICODE_ENCODING_UNKNOWN;
}

Bool
CodeSet_Convert(const char *fromName, const char *buffer, size_t length, const char *toName,
                unsigned policy, char **out, size_t *outLength)
{
   return ConvertWith(CodeSetIcuInUse(), fromName, buffer, length, toName, policy, out, outLength);
}

// Stays with the built-in converters even while ICU is on.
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
   Bool ok = CodeSetIcuInUse()
                ? CodeSetIcuConvertDb("UTF-16LE", buffer, length, "UTF-8", CSGTG_NORMAL, db)
                : CodeSetUtf16ToUtf8Db(buffer, length, FALSE, db);

   // The built-in converter appends as it reads, so a lone surrogate late in the input leaves
   // earlier text behind; cutting back to start removes that and keeps what the caller had before.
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

// Succeeds without checking the bytes, so malformed UTF-8 comes out as it went in.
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

// Works in UTF-16, as ICU's normaliser does: decode, normalise, then encode straight into the
// spare room of db. Malformed UTF-8 fails at the decoding step, and db->size moves only after the
// last step succeeds.
Bool
CodeSet_Utf8NormalizeDb(const char *buffer, size_t length, Bool precomposed, DynBuf *db)
{
   UErrorCode status = U_ZERO_ERROR;
   // These are shared instances owned by ICU and must not be closed here.
   const UNormalizer2 *normalizer =
      precomposed ? unorm2_getNFCInstance(&status) : unorm2_getNFDInstance(&status);
   int32_t units = 0;
   UChar *source = NULL;
   UChar *normal = NULL;
   Bool ok = FALSE;

   // With units no greater than length, this bound keeps units * 4 + 1 within int32_t: 536870911 *
   // 4 + 1 is 2147483645.
   if (U_FAILURE(status) || length > INT32_MAX / 4) {
      return FALSE;
   }
   // UTF-16 never needs more units than UTF-8 has bytes: one to three bytes give one unit and four
   // give two. The extra unit is for the terminating zero.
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
         // One unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
         // units, so 3 per unit is enough; the extra byte is for the zero u_strToUTF8 adds.
         size_t room = (size_t)normalUnits * 3 + 1;

         if (DynBuf_Enlarge(db, start + room)) {
            u_strToUTF8(DynBuf_Get(db) + start, (int32_t)room, &bytes, normal, normalUnits,
                        &status);
            if (U_SUCCESS(status)) {
               // ICU wrote past the old size, so the size is set by hand and leaves out the
               // terminating zero.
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

// Uses the built-in converter in both modes.
Bool
CodeSet_Utf8ToAscii(const char *buffer, size_t length, unsigned policy, char **out,
                    size_t *outLength)
{
   DynBuf db;

   DynBuf_Init(&db);
   return FinishOutput(&db, CodeSetUtf8ToAsciiDb(buffer, length, policy, &db), out, outLength);
}

Bool
CodeSet_Validate(const char *buffer, size_t length, const char *name)
{
   char *scratch;
   Bool valid;

   VERIFY(length < ((size_t)1 << 31));
   // Empty text is valid under any name, even an unknown one.
   if (length == 0) {
      return TRUE;
   }
   if (CodeSetIcuInUse()) {
      return CodeSetIcuValidate(buffer, length, name);
   }
   // Validity here means that conversion to UTF-8 succeeds, so an encoding without a built-in row
   // counts as invalid. On failure scratch is NULL, which free accepts.
   valid = CodeSetBuiltinConvert(name, buffer, length, "UTF-8", CSGTG_NORMAL, &scratch, NULL);
   free(scratch);
   return valid;
}

static Bool
ConvertWith(Bool icu, const char *fromName, const char *buffer, size_t length, const char *toName,
            unsigned policy, char **out, size_t *outLength)
{
   DynBuf db;
   Bool ok = TRUE;

   DynBuf_Init(&db);
   // Empty or NULL input skips the converter, so it succeeds with length 0 even when an encoding
   // name is unknown.
   if (buffer != NULL && length > 0) {
      ok = icu ? CodeSetIcuConvertDb(fromName, buffer, length, toName, policy, &db)
               : CodeSetBuiltinConvertDb(fromName, buffer, length, toName, policy, &db);
   }
   return FinishOutput(&db, ok, out, outLength);
}

/* Ends db with the 4-byte zero and hands it out; FALSE (and nothing) on failure. */
static Bool
FinishOutput(DynBuf *db, Bool ok, char **out, size_t *outLength)
{
   // Taken before the terminator is added, so *outLength counts the text alone.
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

/* A copy with a single zero byte, as both directions are the identity here. */
static Bool
CopyWithZero(const char *buffer, size_t length, char **out, size_t *outLength)
{
   char *copy = (char *)Util_SafeMalloc(length + 1);

   // buffer may be NULL when length is 0, and memcpy must not be given NULL.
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

static Bool
Normalize(const char *buffer, size_t length, Bool precomposed, char **out, size_t *outLength)
{
   DynBuf db;

   DynBuf_Init(&db);
   return FinishOutput(&db, CodeSet_Utf8NormalizeDb(buffer, length, precomposed, &db), out,
                       outLength);
}
