/*
 * The conversion grammar of the format engine: one parse of a conversion
 * into a ConversionSpec, used by the output pass and the positional scan
 * alike, so the two agree on the argument position of every conversion and
 * '*'.
 */
#include <climits>

#include "lib/string/bsd_vsnprintf_int.h"

namespace BsdEngine {
namespace {

// Reads one printf conversion, from the character after its '%' to the conversion letter, into a
// ConversionSpec. A single loop takes flags, width, precision, length modifiers and positions as
// they come and enforces no order between them. Arguments are reached only through the visitor:
// star supplies the value of a '*' and position is told of an "N$", so one grammar can either
// fetch values or merely record types. ReadDecimal leaves its cursor on the first non-digit, which
// is how a following '$' is noticed.
int ReadDecimal(const char **cursor);

} // namespace

// The cursor must stand just past the '%'. It ends past the conversion letter on success and on
// the terminating NUL at the end of the format, but does not move on PARSE_BAD_POSITION.
ParseResult
ParseConversion(const char **cursor, ConversionSpec *spec, const ArgVisitor *visitor)
{
   const char *p = *cursor;

   *spec = ConversionSpec{0, 0, -1, '\0', '\0'};
   for (;;) {
      char ch = *p++;
      switch (ch) {
         case ' ':
            // '+' wins over ' ' in either order.
            if (spec->sign == '\0') {
               spec->sign = ' ';
            }
            continue;
         case '+':
            spec->sign = '+';
            continue;
         case '-':
            spec->flags |= FLAG_LEFT;
            continue;
         case '#':
            spec->flags |= FLAG_ALT;
            continue;
         case '0':
            spec->flags |= FLAG_ZEROPAD;
            continue;
         case '\'':
            spec->flags |= FLAG_GROUPING;
            continue;
         case '*': {
            int position = 0;
            // A separate cursor looks ahead, so digits without a '$' stay unread and the loop goes
            // over them again.
            const char *digits = p;
            int n = ReadDecimal(&digits);
            if (*digits == '$') {
               if (n < 1 || n > kMaxArgumentPosition) {
                  return PARSE_BAD_POSITION;
               }
               position = n;
               p = digits + 1;
            }
            // Position 0 asks for the next argument in order; stars are resolved left to right as
            // they are met.
            int width = visitor->star(visitor->context, position);
            if (width < 0) {
               spec->flags |= FLAG_LEFT;
               // INT_MIN has no positive counterpart in int; a width of -8 becomes left alignment
               // with width 8.
               width = width == INT_MIN ? INT_MAX : -width;
            }
            spec->width = width;
            continue;
         }
         case '.':
            if (*p == '*') {
               int position = 0;
               const char *digits = p + 1;
               int n = ReadDecimal(&digits);
               if (*digits == '$') {
                  if (n < 1 || n > kMaxArgumentPosition) {
                     return PARSE_BAD_POSITION;
                  }
                  position = n;
                  p = digits + 1;
               } else {
                  p++;
               }
               int precision = visitor->star(visitor->context, position);
               spec->precision = precision < 0 ? -1 : precision;
            } else {
               // Without digits this yields 0, so "%.f" has precision 0, distinct from the -1 that
               // means none given.
               spec->precision = ReadDecimal(&p);
            }
            continue;
         case '1':
         case '2':
         case '3':
         case '4':
         case '5':
         case '6':
         case '7':
         case '8':
         case '9': {
            p--;
            int n = ReadDecimal(&p);
            if (*p == '$') {
               // n is at least 1 here, because a leading '0' is taken as a flag above.
               if (n > kMaxArgumentPosition) {
                  return PARSE_BAD_POSITION;
               }
               p++;
               visitor->position(visitor->context, n);
            } else {
               spec->width = n;
            }
            continue;
         }
         case 'h':
            if (spec->flags & FLAG_SHORT) {
               spec->flags = (spec->flags & ~FLAG_SHORT) | FLAG_CHAR;
            } else {
               spec->flags |= FLAG_SHORT;
            }
            continue;
         case 'l':
            if (spec->flags & FLAG_LONG) {
               spec->flags = (spec->flags & ~FLAG_LONG) | FLAG_LLONG;
            } else {
               spec->flags |= FLAG_LONG;
            }
            continue;
         case 'L':
         case 'q':
            spec->flags |= FLAG_LLONG;
            continue;
         case 'j':
            spec->flags |= FLAG_INTMAX;
            continue;
         case 't':
            spec->flags |= FLAG_PTRDIFF;
            continue;
         case 'z':
         case 'Z':
            spec->flags |= FLAG_SIZE;
            continue;
         case 'I':
            // p[1] is read only after p[0] matched, so the lookahead stops at the NUL.
            if (p[0] == '6' && p[1] == '4') {
               spec->flags |= FLAG_LLONG;
               p += 2;
            } else if (p[0] == '3' && p[1] == '2') {
               p += 2;
            } else {
               spec->flags |= FLAG_SIZE;
            }
            continue;
         case '\0':
            *cursor = p - 1;
            return PARSE_END_OF_FORMAT;
         default:
            spec->conversion = ch;
            *cursor = p;
            return PARSE_CONVERSION;
      }
   }
}

namespace {

/* Decimal digits at *cursor, saturating at INT_MAX (an oversized field then fails the count). */
int
ReadDecimal(const char **cursor)
{
   const char *p = *cursor;
   int value = 0;

   while (*p >= '0' && *p <= '9') {
      int digit = *p++ - '0';
      // Testing before multiplying avoids int overflow: 214748364 followed by 7 gives 2147483647,
      // followed by 8 it saturates, and further digits keep INT_MAX.
      value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
   }
   *cursor = p;
   return value;
}

} // namespace
} // namespace BsdEngine
