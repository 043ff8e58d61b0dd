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

/*
 * The other directions. A lone or reversed surrogate in UTF-16, a surrogate
 * or a value above U+10FFFF in UTF-32, and an ill-formed UTF-8 sequence are
 * illegal: a strict conversion stops with the source left at them, a
 * lenient one writes U+FFFD for them (one UTF-8 byte at a time), goes on
 * and reports SOURCE_ILLEGAL at the end. A sequence cut off by the end of
 * the source stops with SOURCE_EXHAUSTED, a character without room with
 * TARGET_EXHAUSTED, the source left at it in both cases.
 */
UnicodeConvertResult ConvertUtf32ToUtf16(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                         uint16_t **targetStart, uint16_t *targetEnd,
                                         UnicodeConvertFlags flags);
UnicodeConvertResult ConvertUtf16ToUtf32(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                         uint32_t **targetStart, uint32_t *targetEnd,
                                         UnicodeConvertFlags flags);
UnicodeConvertResult ConvertUtf16ToUtf8(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                        uint8_t **targetStart, uint8_t *targetEnd,
                                        UnicodeConvertFlags flags);
UnicodeConvertResult ConvertUtf8ToUtf16(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                        uint16_t **targetStart, uint16_t *targetEnd,
                                        UnicodeConvertFlags flags);
UnicodeConvertResult ConvertUtf8ToUtf32(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                        uint32_t **targetStart, uint32_t *targetEnd,
                                        UnicodeConvertFlags flags);

/*
 * One UTF-8 sequence of length (1 to 4) bytes by the reference rules: lead
 * bytes below 0x80 or 0xC2 to 0xF4, continuation bytes 0x80 to 0xBF, and the
 * narrower second byte after 0xE0, 0xED, 0xF0 and 0xF4.
 */
bool IsLegalUtf8(const uint8_t *bytes, int length);

/* The sequence at bytes, its length taken from its lead byte; false when it passes end. */
bool IsLegalUtf8Sequence(const uint8_t *bytes, const uint8_t *end);
