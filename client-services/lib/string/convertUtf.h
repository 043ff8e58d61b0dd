/*
 * Converters between the Unicode encoding forms, after the Unicode
 * Consortium's reference algorithms. Each takes the source and target as
 * [start, end) ranges, advances both start pointers past what it consumed
 * and produced, and stops at the first problem, reporting it.
 *
 *    const uint32_t *src = text; uint8_t *dst = out;
 *    UnicodeConvertResult r = ConvertUtf32ToUtf8(&src, text + n, &dst, out + size,
 *                                                 UNICODE_CONVERT_LENIENT);
 *
 * Stateless; any thread.
 */
#pragma once

#include <cstdint>

enum UnicodeConvertResult {
   UNICODE_CONVERT_OK = 0,               // the whole source was converted
   UNICODE_CONVERT_SOURCE_EXHAUSTED = 1, // a truncated sequence ends the source
   UNICODE_CONVERT_TARGET_EXHAUSTED = 2, // no room for the next character
   UNICODE_CONVERT_SOURCE_ILLEGAL = 3,   // an illegal unit was met
};

enum UnicodeConvertFlags {
   UNICODE_CONVERT_STRICT = 0,  // stop at an illegal unit
   UNICODE_CONVERT_LENIENT = 1, // keep going past it
};

/*
 * UTF-32 to UTF-8. A value above U+10FFFF becomes U+FFFD and reports
 * SOURCE_ILLEGAL at the end. A surrogate value stops a strict conversion
 * (SOURCE_ILLEGAL, source left at it) and is encoded as it stands by a
 * lenient one. A character that does not fit stops the conversion before it.
 */
UnicodeConvertResult ConvertUtf32ToUtf8(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                        uint8_t **targetStart, uint8_t *targetEnd,
                                        UnicodeConvertFlags flags);
