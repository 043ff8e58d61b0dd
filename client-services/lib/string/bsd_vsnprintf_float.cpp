/*
 * The floating-point conversions of the format engine: %e, %f and %g (and
 * upper case) laid out from the exact digits of BsdDtoa, with the locale's
 * decimal point and, for "'", the integer part grouped by the integer
 * digits' rules.
 */
/* Its checks keep the module tag of the engine's file they were split from. */
#define VERIFY_SOURCE_FILE BsdEngine::kEngineSourceFile

#include <algorithm>
#include <climits>
#include <strings.h>

#include "lib/public/csVerify.h"
#include "lib/string/bsd_vsnprintf_int.h"

namespace BsdEngine {

// Works from a digit string and a position, the value being 0.DIGITS times ten to that position:
// 12.5 is "125" with position 2. Each layout gathers text pieces and zero runs in one body and
// hands it to EmitField once; the pieces point into the digits and the engine's buffers, not at
// copies.
void
FormatFloat(Engine *engine, ConversionSpec *spec)
{
   ArgValue scratch;
   char letter = spec->conversion;
   Bool upper = letter == 'E' || letter == 'F' || letter == 'G';
   Bool alt = (spec->flags & FLAG_ALT) != 0;
   int precision = spec->precision < 0 ? 6 : spec->precision;
   // Mode 2 asks for a number of significant digits, mode 3 for a number of digits after the
   // point.
   int mode = 2;
   int digitsAsked;

   spec->flags |= FLAG_FLOAT;
   if (engine->localeUnread) {
      ReadLocaleConventions(engine);
   }
   if (letter == 'e' || letter == 'E') {
      // One digit stands before the point, so %.2e asks for three; the INT_MAX test keeps the
      // addition from overflowing.
      digitsAsked = precision == INT_MAX ? INT_MAX : precision + 1;
   } else if (letter == 'f' || letter == 'F') {
      mode = 3;
      digitsAsked = precision;
   } else {
      if (precision == 0) {
         precision = 1;
      }
      digitsAsked = precision;
   }

   int position;
   Bool negative;
   char *end;
   BsdFreeDtoa(engine->floatDigits);
   if (spec->flags & FLAG_LLONG) {
      long double value = TakeArgument(engine, ARG_LONG_DOUBLE, &scratch)->longDoubleValue;
      engine->floatDigits = BsdDtoaLongDouble(value, mode, digitsAsked, &position, &negative, &end);
   } else {
      double value = TakeArgument(engine, ARG_DOUBLE, &scratch)->doubleValue;
      engine->floatDigits = BsdDtoa(mode, digitsAsked, &position, &negative, &end, value);
   }
   char *digits = engine->floatDigits;
   if (digits == NULL) {
      engine->failed = TRUE;
      return;
   }

   FieldBody body;
   if (position == kBsdDtoaSpecialPosition || strcasecmp(digits, "inf") == 0 ||
       strcasecmp(digits, "-inf") == 0 || strcasecmp(digits, "nan") == 0) {
      // The first letter after an optional '-' tells the two apart. A NaN takes a minus only from
      // its text, an infinity also from the negative flag.
      Bool infinity =
         digits[digits[0] == '-' ? 1 : 0] != 'n' && digits[digits[0] == '-' ? 1 : 0] != 'N';
      if (digits[0] == '-') {
         digits++;
         spec->sign = '-';
      } else if (infinity && negative) {
         spec->sign = '-';
      }
      // Without this, zero padding could fill the width as in "000inf".
      spec->flags &= ~FLAG_ZEROPAD;
      BodyText(&body, upper ? (infinity ? "INF" : "NAN") : (infinity ? "inf" : "nan"), 3);
      EmitField(engine, spec, NULL, &body, -1);
      return;
   }
   if (negative) {
      spec->sign = '-';
   }
   // Trailing zeros are not among the digits, so n can be below the number asked for; the layouts
   // below make up the rest with zero runs.
   int n = static_cast<int>(end - digits);
   Bool eStyle = letter == 'e' || letter == 'E';
   int significant = precision == INT_MAX ? INT_MAX : precision + 1;
   if (letter == 'g' || letter == 'G') {
      // The decimal exponent is position - 1, so this is the %g rule of exponent at least -4 and
      // below the precision: 0.0001 (position -3) stays fixed, 0.00001 goes to e style.
      if (position > -4 && position <= precision) {
         // From here precision counts fraction digits: 123.5 under %g has n 4 and position 3,
         // leaving 1, or 3 with the alternative flag, which keeps trailing zeros.
         precision = std::max((alt ? precision : n) - position, 0);
      } else {
         eStyle = TRUE;
         significant = alt ? precision : n;
      }
      letter = upper ? 'E' : 'e';
   }
   const char *point = &engine->decimalPoint;
   if (eStyle) {
      Bool printPoint = significant > 1 || alt;
      BodyText(&body, digits, 1);
      if (printPoint) {
         BodyText(&body, point, 1);
         if (n > 1) {
            BodyText(&body, digits + 1, static_cast<size_t>(n - 1));
         }
         // For 1.5 under %.3e, significant is 4 and n is 2, so two zeros give 1.500.
         BodyZeros(&body, static_cast<long long>(significant) - std::max(n, 1));
      }
      int exponentLength = BsdFmtExponent(engine->exponent, position - 1, upper ? 'E' : 'e');
      BodyText(&body, engine->exponent, static_cast<size_t>(exponentLength));
      EmitField(engine, spec, NULL, &body, -1);
      return;
   }

   Bool printPoint = precision > 0 || alt;
   if (position <= 0) {
      // For 0.00123 under %.6f, position is -2: two leading zeros, three digits, then one zero
      // give 0.001230. Capping by precision keeps the zeros from overrunning a short fraction.
      long long leadingZeros = std::min<long long>(-static_cast<long long>(position), precision);
      long long shown = std::min<long long>(n, precision - leadingZeros);
      BodyText(&body, "0", 1);
      if (printPoint) {
         BodyText(&body, point, 1);
         BodyZeros(&body, leadingZeros);
         BodyText(&body, digits, static_cast<size_t>(shown));
         BodyZeros(&body, precision - leadingZeros - shown);
      }
      EmitField(engine, spec, NULL, &body, -1);
      return;
   }
   int integerDigits = std::min(position, n);
   if ((spec->flags & FLAG_GROUPING) && engine->grouping != NULL) {
      /* Group the integer part through the integer digit routine's rules, from the point. */
      char *groupedEnd = engine->groupedInteger + kGroupedIntegerBytes;
      char *grouped = groupedEnd;
      const char *table = engine->grouping;
      int sinceSeparator = 0;
      // Fills the buffer backwards, since groups count from the point; places past the last digit
      // become '0'. A table entry is a group size, the last one repeats, and CHAR_MAX ends
      // grouping. With a single entry of 3, 1234567 becomes 1,234,567, and i > 0 prevents a
      // leading separator.
      for (int i = position - 1; i >= 0; i--) {
         *--grouped = i < n ? digits[i] : '0';
         sinceSeparator++;
         if (*table != CHAR_MAX && sinceSeparator == *table && i > 0) {
            *--grouped = engine->thousandsSeparator;
            sinceSeparator = 0;
            if (table[1] != '\0') {
               table++;
            }
         }
      }
      VERIFY(grouped >= engine->groupedInteger);
      BodyText(&body, grouped, static_cast<size_t>(groupedEnd - grouped));
   } else {
      BodyText(&body, digits, static_cast<size_t>(integerDigits));
      BodyZeros(&body, position - integerDigits);
   }
   if (printPoint) {
      // The difference is negative when the digits end before the point, as for 1200 (n 2,
      // position 4), hence the clamp to 0. For 12.5 under %.3f it is 1, followed by two zeros.
      int fractionShown = std::clamp(n - position, 0, precision);
      BodyText(&body, point, 1);
      BodyText(&body, digits + integerDigits, static_cast<size_t>(fractionShown));
      BodyZeros(&body, precision - fractionShown);
   }
   EmitField(engine, spec, NULL, &body, -1);
}

} // namespace BsdEngine
