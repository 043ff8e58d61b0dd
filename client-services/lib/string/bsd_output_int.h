/*
 * The pieces of the format engine that a second formatter (one that takes
 * its arguments from a gathered array instead of a va_list) shares with it:
 * the output state and batch, integer digits, the exponent, floating-point
 * digits and wide-string conversion. Internal to the library.
 *
 * Output is gathered in a batch of at most 8 pieces that point into the
 * format, the arguments, scratch buffers or the pad runs; the batch is copied
 * out when full and at the end of every conversion that used a shared
 * scratch buffer, so that buffer may be reused as soon as its conversion is
 * done (integer digits have a slot per conversion and wait for a full batch).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/public/csTypes.h"

constexpr int kBsdFmtBatchPieces = 8;
constexpr int kBsdFmtPadRun = 16;

struct BsdFmtOutput {
   Bool allocating; // the buffer is ours and grows
   Bool error;      // growing failed
   char *buffer;
   size_t capacity;
   size_t used;
};

struct BsdFmtPiece {
   const char *data;
   size_t length;
};

struct BsdFmtBatch {
   BsdFmtPiece pieces[kBsdFmtBatchPieces];
   int count;
   size_t total;
};

extern const char kBsdFmtBlanks[kBsdFmtPadRun];
extern const char kBsdFmtZeroes[kBsdFmtPadRun];
extern const char kBsdFmtLowerDigits[];
extern const char kBsdFmtUpperDigits[];
extern const char kBsdFmtDigitPairs[201]; /* "00" to "99" */

/*
 * Copies the batch after the used bytes, keeping one byte for the NUL; in
 * fixed mode what does not fit is dropped; in allocating mode the buffer
 * grows to a multiple of its capacity first. 0, or 1 on growth failure.
 */
int BsdFmtWritePieces(BsdFmtOutput *output, BsdFmtBatch *batch);

/*
 * Copies the pending pieces out (when there are any) and empties the batch.
 * 0, or 1 when growing the buffer failed (the error flag is then set).
 * Inline: it runs at the end of every conversion.
 */
inline int
BsdFmtFlush(BsdFmtOutput *output, BsdFmtBatch *batch)
{
   int result = batch->total != 0 ? BsdFmtWritePieces(output, batch) : 0;

   batch->count = 0;
   batch->total = 0;
   return result;
}

/*
 * Writes the digits of value backwards, ending just before end, and returns
 * the first. Bases 8, 10 and 16 (others abort). octalZero puts a '0' in front
 * of octal digits that do not start with one. In base 10 with grouping, the
 * separator goes after each complete group of the grouping table (entries
 * are group sizes; 127 ends grouping; the last entry repeats).
 */
char *BsdFmtUnsignedToText(uint64_t value, char *end, int base, Bool octalZero, const char *digits,
                           Bool grouping, char separator, const char *groupingTable);

/*
 * Ungrouped decimal digits, two at a time, written backwards ending just
 * before end; returns the first. Inline: every %d without grouping ends here.
 */
inline char *
BsdFmtDecimalDigits(uint64_t value, char *end)
{
   char *cp = end;

   while (value > UINT32_MAX) {
      unsigned pair = static_cast<unsigned>(value % 100);
      value /= 100;
      cp -= 2;
      memcpy(cp, kBsdFmtDigitPairs + 2 * pair, 2);
   }
   /* The rest in 32-bit arithmetic, which divides faster. */
   uint32_t small = static_cast<uint32_t>(value);
   while (small >= 100) {
      uint32_t pair = small % 100;
      small /= 100;
      cp -= 2;
      memcpy(cp, kBsdFmtDigitPairs + 2 * pair, 2);
   }
   if (small >= 10) {
      cp -= 2;
      memcpy(cp, kBsdFmtDigitPairs + 2 * small, 2);
   } else {
      *--cp = static_cast<char>('0' + small);
   }
   return cp;
}

/* Writes letter, sign and at least two digits of exponent; returns the length. */
int BsdFmtExponent(char *output, int exponent, int letter);

/*
 * A new UTF-8 copy of a wide (UTF-32) string, at most 4 bytes per character
 * or precision bytes when that is given (>= 0) and smaller, ending before a
 * character that does not fit, followed by four zero bytes. NULL when out of
 * memory.
 */
char *BsdFmtWcsToUtf8(const wchar_t *string, int precision);

/* The decimal position of infinity and NaN. */
constexpr int kBsdDtoaSpecialPosition = 9999;

/*
 * Decimal digits of value: mode 2 gives `digits` significant digits, mode 3
 * `digits` digits after the decimal point (with 0 digits halves round away
 * from zero). The digits are exact and correctly rounded. *decimalPosition is
 * where the decimal point falls relative to the first digit, *negative the
 * sign, *end points after the last digit that is not '0' (at the start when
 * all are '0'). Zero is "0..." at position 1; infinity and NaN are "inf" and
 * "nan" at position 9999. Returns a new string (BsdFreeDtoa) or NULL.
 */
char *BsdDtoa(int mode, int digits, int *decimalPosition, Bool *negative, char **end, double value);
char *BsdDtoaLongDouble(long double value, int mode, int digits, int *decimalPosition,
                        Bool *negative, char **end);
void BsdFreeDtoa(char *digits);
