/*
 * The code-set layer: the byte-level work behind the Unicode module. It names
 * the process's current code set (always UTF-8 here), validates and measures
 * UTF-8, converts between UTF-8, UTF-16 (both byte orders), UTF-32 code
 * points, US-ASCII and ISO-8859-1 with its own converters, normalises UTF-8,
 * and, once CodeSet_Init has found ICU's data file, converts between any two
 * encodings through ICU.
 *
 *    char *out; size_t n;
 *    if (CodeSet_Convert("UTF-16LE", bytes, len, "UTF-8", CSGTG_SUBSTITUTE, &out, &n)) {
 *       ...                               // out ends in four zero bytes; n excludes them
 *       free(out);
 *    }
 *
 * Converted buffers are new allocations the caller frees; they end in a 4-byte
 * zero that the returned length does not count. Failures leave the output
 * NULL. No locks: the ICU flag is written by initialisation only.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

struct DynBuf;

/* Conversion policies. */
constexpr unsigned CSGTG_NORMAL = 0;     // fail on anything invalid or not representable
constexpr unsigned CSGTG_SUBSTITUTE = 1; // write a substitute character
constexpr unsigned CSGTG_IGNORE = 2;     // drop it

/* The name of the process's current code set: "UTF-8". */
const char *CodeSet_GetCurrentCodeSet(void);

/*
 * Looks for ICU's data file "icudt44l.dat" in icuDirectory (NULL: the
 * product location's "icuDir", or a fixed folder when no location look-up
 * is registered; see locationHook.h) and turns ICU on when it is there.
 * TRUE in every case.
 */
Bool CodeSet_Init(const char *icuDirectory);

/* Turns ICU off; the built-in converters are used from then on. */
void CodeSet_DisableIcu(void);

/*
 * Two entry points that do nothing: the first answers FALSE, the second
 * TRUE. Names: lib/README.md, "Entry points described without a name".
 */
Bool CodeSet_Noop1(void);
Bool CodeSet_Noop2(void);

/* Whether a converter of that name is available in the current mode. */
Bool CodeSet_IsEncodingSupported(const char *name);

/*
 * The length (1 to 4) of the well-formed UTF-8 sequence at bytes, ending
 * before end, with its code point; 0 when it is not one.
 */
int CodeSetDecodeUtf8(const char *bytes, const char *end, uint32_t *codePoint);

/* Code points of a NUL-terminated string; -1 when it is not UTF-8. */
int CodeSet_LengthInCodePoints(const char *string);

/* The byte offset after count code points; -1 when invalid or too short. */
int CodeSet_CodePointOffsetToByteOffset(const char *string, int count);

/* A new array of code points ended by 0 (NULL string: NULL and TRUE). */
Bool CodeSet_UTF8ToUTF32(const char *string, uint32_t **codePoints);

/* A new UTF-8 string; a value of 0x110000 or more gives FALSE. */
Bool CodeSet_UTF32ToUTF8(const uint32_t *codePoints, char **string);

/* Well-formed UTF-8: up to the NUL, or exactly length bytes (a zero byte allowed). */
Bool CodeSet_IsValidUTF8String(const char *string);
Bool CodeSet_IsValidUTF8(const char *bytes, size_t length);

/* Any pair of encoding names; an empty or NULL input gives an empty output. */
Bool CodeSet_Convert(const char *fromName, const char *buffer, size_t length, const char *toName,
                     unsigned policy, char **out, size_t *outLength);

/* The built-in converters only, whatever the mode. */
Bool CodeSetBuiltinConvert(const char *fromName, const char *buffer, size_t length,
                           const char *toName, unsigned policy, char **out, size_t *outLength);

Bool CodeSet_Utf8ToUtf16le(const char *buffer, size_t length, char **out, size_t *outLength);
Bool CodeSet_Utf16leToUtf8(const char *buffer, size_t length, char **out, size_t *outLength);
/* Appends the UTF-8 text (without terminator) to db. */
Bool CodeSet_Utf16leToUtf8Db(const char *buffer, size_t length, DynBuf *db);
Bool CodeSet_CurrentToUtf16le(const char *buffer, size_t length, char **out, size_t *outLength);
Bool CodeSet_Utf16leToCurrent(const char *buffer, size_t length, char **out, size_t *outLength);
Bool CodeSet_Utf16beToCurrent(const char *buffer, size_t length, char **out, size_t *outLength);

/* Copies with a single zero byte: the current code set is UTF-8. */
Bool CodeSet_CurrentToUtf8(const char *buffer, size_t length, char **out, size_t *outLength);
Bool CodeSet_Utf8ToCurrent(const char *buffer, size_t length, char **out, size_t *outLength);

/* Unicode normalisation form C (precomposed) or D (decomposed). */
Bool CodeSet_Utf8ToPrecomposed(const char *buffer, size_t length, char **out, size_t *outLength);
Bool CodeSet_Utf8ToDecomposed(const char *buffer, size_t length, char **out, size_t *outLength);
Bool CodeSet_Utf8NormalizeDb(const char *buffer, size_t length, Bool precomposed, DynBuf *db);

/*
 * UTF-8 to US-ASCII directly: other characters fail (policy 0), become 0x1A
 * (bit 0 set) or are dropped.
 */
Bool CodeSet_Utf8ToAscii(const char *buffer, size_t length, unsigned policy, char **out,
                         size_t *outLength);

/* Whether buffer is valid in the named encoding; 0 bytes are valid. */
Bool CodeSet_Validate(const char *buffer, size_t length, const char *name);
