/*
 * Routines of the format engine that a second formatter shares with it: the
 * output batch and its copy into a fixed or growing buffer, integer digits
 * with grouping, exponents, wide strings to UTF-8, and floating-point digits.
 *
 * Floating-point digits come from std::to_chars in its scientific and fixed
 * forms with a precision, which are exact and correctly rounded at any
 * length (unlike ecvt and fcvt, which stop at 17 digits here) and never
 * depend on the locale.
 */
#include "lib/string/bsd_output_int.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "lib/public/bsd_output.h"
#include "lib/public/csVerify.h"
#include "lib/string/convertUtf.h"

// Pieces point straight at these two runs, which have no NUL, so a piece's length alone says where
// it ends. Longer padding takes several pieces: 40 blanks go out as 16, 16 and 8.
const char kBsdFmtBlanks[kBsdFmtPadRun] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char kBsdFmtZeroes[kBsdFmtPadRun] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                           '0', '0', '0', '0', '0', '0', '0', '0'};
const char kBsdFmtLowerDigits[] = "0123456789abcdef";
// The pair for n starts at offset 2 * n, so 42 is copied from offset 84.
const char kBsdFmtDigitPairs[201] = "00010203040506070809101112131415161718192021222324"
                                    "25262728293031323334353637383940414243444546474849"
                                    "50515253545556575859606162636465666768697071727374"
                                    "75767778798081828384858687888990919293949596979899";
const char kBsdFmtUpperDigits[] = "0123456789ABCDEF";

namespace {

/*
 * A double has at most 767 significant decimal digits and 1074 digits after
 * the point; beyond these limits every further digit is '0', which the
 * layout pads in without asking for it.
 */
constexpr int kMaxSignificantDigits = 800;
constexpr int kMaxFractionDigits = 1100;
// The largest double, about 1.8e308, has 309 digits before the point.
constexpr int kMaxIntegerDigits = 310;
// The largest double below 0.5. Adding 0.5 itself would carry this very value up to 1.0 in
// rounding, and DigitsF would print 1 for a number below one half; with this constant it gives 0,
// while 0.5 still gives 1 and 2.5 gives 3.
constexpr double kJustBelowHalf = 0.49999999999999994;

char *DigitsE(double magnitude, int digits, int *decimalPosition);
char *DigitsF(double magnitude, int digits, int *decimalPosition);
char *NewDigitString(const char *digits, size_t length);
Bool GrowFor(BsdFmtOutput *output, size_t need);

/*
 * Most pieces are a few bytes: copied in line as two overlapping words of
 * the largest size that fits rather than through a call or byte by byte.
 */
inline void
CopyPiece(char *out, const char *data, size_t length)
{
   // The two copies may overlap: 11 bytes go out as bytes 0 to 7, then 3 to 10. Neither touches a
   // byte outside the piece, so nothing past the end of source or destination is read or written.
   if (length >= 8) {
      if (length > 16) {
         memcpy(out, data, length);
         return;
      }
      memcpy(out, data, 8);
      memcpy(out + length - 8, data + length - 8, 8);
   } else if (length >= 4) {
      memcpy(out, data, 4);
      memcpy(out + length - 4, data + length - 4, 4);
   } else if (length >= 2) {
      memcpy(out, data, 2);
      memcpy(out + length - 2, data + length - 2, 2);
   } else if (length == 1) {
      *out = *data;
   }
}

} // namespace

int
BsdFmtWritePieces(BsdFmtOutput *output, BsdFmtBatch *batch)
{
   // The extra byte is for the NUL, which the engine stores at buffer[used] without checking for
   // room again.
   if (output->allocating && output->used + batch->total + 1 > output->capacity &&
       !GrowFor(output, output->used + batch->total + 1)) {
      output->error = TRUE;
      return 1;
   }
   // A fixed buffer of size 0 takes nothing, not even a NUL; without this exit the subtraction for
   // room below would wrap around to a huge size.
   if (output->capacity == 0) {
      return 0;
   }
   char *out = output->buffer + output->used;
   // The used bytes stay at capacity - 1 or less, so this cannot wrap. Capacity 8 with 5 used
   // leaves room for 2 and the NUL.
   size_t room = output->capacity - output->used - 1;
   if (batch->total <= room) {
      /* The usual case: everything fits, so no piece needs cutting. */
      for (int i = 0; i < batch->count; i++) {
         CopyPiece(out, batch->pieces[i].data, batch->pieces[i].length);
         out += batch->pieces[i].length;
      }
      output->used += batch->total;
      return 0;
   }
   // Only a fixed buffer gets here, as an allocating one has grown. The engine counts text before
   // it is batched, so its result still includes what is dropped here.
   for (int i = 0; i < batch->count && room > 0; i++) {
      size_t length = std::min(batch->pieces[i].length, room);
      memcpy(out, batch->pieces[i].data, length);
      out += length;
      room -= length;
   }
   output->used = static_cast<size_t>(out - output->buffer);
   return 0;
}

char *
BsdFmtUnsignedToText(uint64_t value, char *end, int base, Bool octalZero, const char *digits,
                     Bool grouping, char separator, const char *groupingTable)
{
   char *cp = end;

   switch (base) {
      case 10: {
         int sinceSeparator = 0;
         Bool groups = grouping && groupingTable != NULL;

         if (!groups) {
            return BsdFmtDecimalDigits(value, end);
         }
         do {
            *--cp = digits[value % 10];
            value /= 10;
            sinceSeparator++;
            // The test for a remaining value keeps a separator from leading the number: with
            // groups of 3, 123456 gets one after 456 but none after 123, giving "123,456".
            if (groups && *groupingTable != CHAR_MAX && sinceSeparator == *groupingTable &&
                value != 0) {
               *--cp = separator;
               sinceSeparator = 0;
               // Moving on only when another entry follows makes the last group size repeat.
               if (groupingTable[1] != '\0') {
                  groupingTable++;
               }
            }
         } while (value != 0);
         break;
      }
      case 8:
         do {
            *--cp = digits[value & 7];
            value >>= 3;
         } while (value != 0);
         // Zero already reads "0" and gets no second one; 8 becomes "010".
         if (octalZero && *cp != '0') {
            *--cp = '0';
         }
         break;
      case 16:
         do {
            *--cp = digits[value & 15];
            value >>= 4;
         } while (value != 0);
         break;
      default:
         NOT_REACHED();
   }
   return cp;
}

int
BsdFmtExponent(char *output, int exponent, int letter)
{
   char digits[16];
   char *cp = digits + sizeof digits;
   char *p = output;
   // Negating as unsigned keeps the most negative int from overflowing.
   unsigned magnitude =
      exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);

   *p++ = static_cast<char>(letter);
   *p++ = exponent < 0 ? '-' : '+';
   do {
      *--cp = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
   } while (magnitude != 0);
   // C wants at least two exponent digits: 5 becomes "e+05", while 100 stays "e+100". No NUL is
   // written, so the caller must use the returned length.
   if (digits + sizeof digits - cp < 2) {
      *--cp = '0';
   }
   while (cp < digits + sizeof digits) {
      *p++ = *cp++;
   }
   return static_cast<int>(p - output);
}

char *
BsdFmtWcsToUtf8(const wchar_t *string, int precision)
{
   static_assert(sizeof(wchar_t) == sizeof(uint32_t), "wide characters are UTF-32");
   constexpr size_t kChunk = 64;
   size_t remaining = wcslen(string);
   // No character needs more than 4 bytes of UTF-8, so without a smaller precision the target
   // cannot run out.
   size_t limit = remaining * 4;

   if (precision >= 0 && static_cast<size_t>(precision) < limit) {
      limit = static_cast<size_t>(precision);
   }
   // The 4 extra bytes lie outside targetEnd and are kept for the closing zeros, wherever the
   // conversion stops.
   char *text = static_cast<char *>(malloc(limit + 4));
   if (text == NULL) {
      return NULL;
   }
   uint8_t *target = reinterpret_cast<uint8_t *>(text);
   uint8_t *targetEnd = target + limit;

   /* Copied in chunks so that wchar_t is never read through another type. */
   while (remaining > 0) {
      uint32_t chunk[kChunk];
      size_t n = std::min(remaining, kChunk);

      for (size_t i = 0; i < n; i++) {
         chunk[i] = static_cast<uint32_t>(string[i]);
      }
      const uint32_t *source = chunk;
      UnicodeConvertResult result =
         ConvertUtf32ToUtf8(&source, chunk + n, &target, targetEnd, UNICODE_CONVERT_LENIENT);
      if (result == UNICODE_CONVERT_TARGET_EXHAUSTED) {
         break;
      }
      if (result != UNICODE_CONVERT_OK && result != UNICODE_CONVERT_SOURCE_EXHAUSTED &&
          result != UNICODE_CONVERT_SOURCE_ILLEGAL) {
         NOT_IMPLEMENTED();
      }
      string += n;
      remaining -= n;
   }
   memset(target, 0, 4);
   return text;
}

char *
BsdDtoa(int mode, int digits, int *decimalPosition, Bool *negative, char **end, double value)
{
   VERIFY(mode == 2 || mode == 3);
   char *text;

   *negative = std::signbit(value);
   // These must not reach DigitsE, whose check for an 'e' would fail on the text "inf" or "nan".
   if (std::isinf(value) || std::isnan(value)) {
      text = NewDigitString(std::isinf(value) ? "inf" : "nan", 3);
      *decimalPosition = kBsdDtoaSpecialPosition;
   } else if (mode == 2) {
      // At least one digit is asked for, so a request for 0 gives 1; the upper limit keeps the
      // text within the fixed arrays of DigitsE.
      text =
         DigitsE(std::fabs(value), std::clamp(digits, 1, kMaxSignificantDigits), decimalPosition);
   } else {
      text = DigitsF(std::fabs(value), std::clamp(digits, 0, kMaxFractionDigits), decimalPosition);
   }
   if (text == NULL) {
      return NULL;
   }
   if (*decimalPosition == kBsdDtoaSpecialPosition) {
      *end = text + strlen(text);
      return text;
   }
   // Only *end moves back; the zeros stay in the string. "1500" ends after the 5, and "0" gives
   // *end equal to the start.
   char *last = text + strlen(text);
   while (last > text && last[-1] == '0') {
      last--;
   }
   *end = last;
   return text;
}

char *
BsdDtoaLongDouble(long double value, int mode, int digits, int *decimalPosition, Bool *negative,
                  char **end)
{
   // The value is narrowed first, so the digits are those of a double.
   return BsdDtoa(mode, digits, decimalPosition, negative, end, static_cast<double>(value));
}

void
BsdFreeDtoa(char *digits)
{
   free(digits);
}

int
BsdFmtByteToWide(int byte)
{
   // Tested before the cast, which would turn EOF into the ordinary byte 0xFF.
   if (byte == EOF) {
      return -1;
   }
   char c = static_cast<char>(byte);
   wchar_t wide;
   // A fresh state for each call means a byte is judged alone: one that only begins a multibyte
   // character gives -1.
   mbstate_t state{};
   size_t result = mbrtowc(&wide, &c, 1, &state);

   if (result == static_cast<size_t>(-1) || result == static_cast<size_t>(-2)) {
      return -1;
   }
   return static_cast<int>(wide);
}

namespace {

/* digits significant digits of magnitude, from "d.ddde+X". */
char *
DigitsE(double magnitude, int digits, int *decimalPosition)
{
   char text[kMaxSignificantDigits + 32];
   char collected[kMaxSignificantDigits + 1];
   size_t count = 0;

   *std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::scientific,
                  digits - 1)
       .ptr = '\0';
   const char *p = text;
   for (; *p != 'e' && *p != '\0'; p++) {
      if (*p >= '0' && *p <= '9') {
         collected[count++] = *p;
      }
   }
   // For 1234.5 with 3 digits the text is "1.23e+03": the digits are "123", and exponent 3 puts
   // the point at position 4.
   VERIFY(*p == 'e');
   *decimalPosition = magnitude == 0 ? 1 : atoi(p + 1) + 1;
   return NewDigitString(collected, count);
}

/* The digits of magnitude with `digits` after the point, from "ddd.ddd". */
char *
DigitsF(double magnitude, int digits, int *decimalPosition)
{
   char text[kMaxIntegerDigits + kMaxFractionDigits + 16];

   if (digits == 0) {
      /* Halves go away from zero, not to even. */
      magnitude = std::trunc(magnitude + kJustBelowHalf);
   }
   *std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::fixed, digits).ptr =
      '\0';
   char collected[sizeof text];
   size_t count = 0;
   const char *p = text;
   while (*p >= '0' && *p <= '9') {
      collected[count++] = *p++;
   }
   int integerDigits = static_cast<int>(count);
   for (; *p != '\0'; p++) {
      if (*p >= '0' && *p <= '9') {
         collected[count++] = *p;
      }
   }
   size_t first = 0;
   int position = integerDigits;
   // A lone "0" before the point is no digit of the result, and each zero after it moves the
   // position down. "0.0125" collects "00125", skips two zeros and returns "125" at position -1.
   if (integerDigits == 1 && collected[0] == '0') {
      first = 1;
      position = 0;
      while (first < count && collected[first] == '0') {
         first++;
         position--;
      }
   }
   // Nothing but zeros was left, as for 0.001 with 2 digits.
   if (first == count) {
      *decimalPosition = 1; /* rounds to zero */
      return NewDigitString("0", 1);
   }
   *decimalPosition = position;
   return NewDigitString(collected + first, count - first);
}

char *
NewDigitString(const char *digits, size_t length)
{
   char *text = static_cast<char *>(malloc(length + 1));

   if (text != NULL) {
      memcpy(text, digits, length);
      text[length] = '\0';
   }
   return text;
}

/* Grows an allocating buffer to the need rounded up to a multiple of its capacity. */
Bool
GrowFor(BsdFmtOutput *output, size_t need)
{
   // The capacity is the divisor below.
   VERIFY(output->capacity > 0);
   // A need of 130 with capacity 64 gives 192.
   size_t capacity = (need + output->capacity - 1) / output->capacity * output->capacity;
   // The old pointer is kept until success: when realloc fails, the old block is still allocated
   // and RunCore frees it.
   char *grown = static_cast<char *>(realloc(output->buffer, capacity));

   if (grown == NULL) {
      return FALSE;
   }
   output->buffer = grown;
   output->capacity = capacity;
   return TRUE;
}

} // namespace
