/*
 * The format engine's own records, shared by its files: the engine state of
 * one call, a parsed conversion, the positional argument tables, a field's
 * body. bsd_vsnprintf.cpp runs the engine (entry points, the main loop, the
 * integer and text conversions, field assembly, argument access),
 * bsd_vsnprintf_parse.cpp holds the conversion grammar,
 * bsd_vsnprintf_positional.cpp the positional-argument scan and tables,
 * bsd_vsnprintf_float.cpp the floating-point conversions. Internal to
 * lib/string.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "lib/public/csTypes.h"
#include "lib/public/csVerify.h"
#include "lib/string/bsd_output_int.h"

namespace BsdEngine {

constexpr int kMaxArgumentPosition = 4096; /* NL_ARGMAX */
constexpr int kFrameTableEntries = 8;
constexpr int kScratchBytes = 100;
constexpr int kExponentBytes = 16;
constexpr int kGroupedIntegerBytes = 2 * 320;
/*
 * An integer's text, grouped by groups of one at worst: 20 digits and 19
 * separators, with room before them for its sign, prefix and a few zeros.
 */
constexpr int kDigitSlotBytes = 64;
static_assert(kDigitSlotBytes - 39 >= kBsdFmtPadRun + 3, "a run of zeros, a prefix and a sign fit");

enum ConversionFlag : unsigned {
   FLAG_ALT = 1u << 0,
   FLAG_LEFT = 1u << 1,
   FLAG_ZEROPAD = 1u << 2,
   FLAG_GROUPING = 1u << 3,
   FLAG_CHAR = 1u << 4,
   FLAG_SHORT = 1u << 5,
   FLAG_LONG = 1u << 6,
   FLAG_LLONG = 1u << 7,
   FLAG_SIZE = 1u << 8,
   FLAG_PTRDIFF = 1u << 9,
   FLAG_INTMAX = 1u << 10,
   FLAG_FLOAT = 1u << 11,
};
constexpr unsigned kLengthFlags =
   FLAG_CHAR | FLAG_SHORT | FLAG_LONG | FLAG_LLONG | FLAG_SIZE | FLAG_PTRDIFF | FLAG_INTMAX;

enum ArgType : uint32_t {
   ARG_UNUSED,
   ARG_INT,
   ARG_LONG,
   ARG_LLONG,
   ARG_SIZE,
   ARG_PTRDIFF,
   ARG_INTMAX,
   ARG_WINT,
   ARG_STRING,
   ARG_WSTRING,
   ARG_POINTER,
   ARG_COUNT_POINTER,
   ARG_DOUBLE,
   ARG_LONG_DOUBLE,
};

union ArgValue {
   int intValue;
   long longValue;
   long long llongValue;
   size_t sizeValue;
   ptrdiff_t ptrdiffValue;
   intmax_t intmaxValue;
   wint_t wintValue;
   const char *string;
   const wchar_t *wideString;
   void *pointer;
   double doubleValue;
   long double longDoubleValue;
};
static_assert(sizeof(ArgValue) == 16, "one argument entry holds any argument");

/* The positional tables of one call: in the frame up to position 7, then on the heap. */
struct ArgTables {
   ArgType frameTypes[kFrameTableEntries];
   ArgValue frameValues[kFrameTableEntries];
   ArgType *types;
   int typeCapacity;
   int highest;
   ArgValue *values; // NULL until the scan has run
};

/* Where each argument comes from, and the position the next sequential one takes. */
struct ArgSource {
   va_list sequential;
   va_list fromStart;
   int next;
   ArgTables *tables;
   const char *format;
   Bool failed;
};

struct ConversionSpec {
   unsigned flags;
   int width;
   int precision; // -1 when absent
   char sign;     // '\0', '-', '+' or ' '
   char conversion;
};

/* The parse of one conversion reports its argument uses here, in order of appearance. */
struct ArgVisitor {
   void (*position)(void *context, int position);
   int (*star)(void *context, int position); // position 0: the next one
   void *context;
};

enum ParseResult { PARSE_CONVERSION, PARSE_END_OF_FORMAT, PARSE_BAD_POSITION };

/* Everything one call of the engine owns. */
struct Engine {
   BsdFmtOutput output;
   BsdFmtBatch batch;
   int count; // length of the whole text so far
   Bool failed;
   const char *grouping;
   char thousandsSeparator;
   char decimalPoint;
   Bool localeUnread; // the three above are still to be read from the locale
   ArgSource args;
   char scratch[kScratchBytes];
   char exponent[kExponentBytes];
   char groupedInteger[kGroupedIntegerBytes];
   /*
    * Integer texts, one slot per conversion since the batch was last copied
    * out, so integer conversions need not copy the batch out each time.
    */
   char digitSlots[kBsdFmtBatchPieces][kDigitSlotBytes];
   int digitSlot;
   char *floatDigits; // of the last floating conversion
   char *wideText;    // UTF-8 of the last %ls
};

/* The body of one field: text runs and zero runs, laid out after sign and prefix. */
struct FieldBody {
   static constexpr int kMaxParts = 8;
   BsdFmtPiece parts[kMaxParts]; // data NULL: that many '0's
   int count = 0;
   size_t length = 0;
};

/*
 * Reads flags, width, precision and length modifiers up to the conversion
 * character. The visitor hears of every argument use in order: "N$" of the
 * conversion, and each '*'.
 */
ParseResult ParseConversion(const char **cursor, ConversionSpec *spec, const ArgVisitor *visitor);

/* The grammar's fast path (inline, below). */
inline Bool IsBareConversion(char ch);
inline Bool ParseShortConversion(const char **cursor, ConversionSpec *spec, int *position);

/* Field assembly, and the two ways to add to a field's body (inline, below). */
void EmitField(Engine *engine, const ConversionSpec *spec, const char *prefix,
               const FieldBody *body, int integerPrecision);
inline void BodyText(FieldBody *body, const char *data, size_t length);
inline void BodyZeros(FieldBody *body, long long length);

/*
 * Sets grouping, separator and decimal point from the current locale; a
 * conversion that uses them calls it first while localeUnread is set.
 */
void ReadLocaleConventions(Engine *engine);

/* %e, %f, %g and their upper-case forms. */
void FormatFloat(Engine *engine, ConversionSpec *spec);

/* The argument at the next position, and one argument of a type from a va_list (inline, below). */
inline ArgValue *TakeArgument(Engine *engine, ArgType type, ArgValue *scratch);
inline void FetchSequential(va_list *arguments, ArgType type, ArgValue *value);

/* The argument type of an integer conversion's length modifiers. */
ArgType IntegerArgType(unsigned flags);

/* The output pass's visitor: "N$" switches to the positional tables, '*' takes an int. */
void VisitPosition(void *context, int position);
int VisitStar(void *context, int position);

/*
 * The source path every check of the engine reports, so its fatal texts name
 * "lib/string/bsd_vsnprintf" whichever of its files a check is in.
 */
inline constexpr char kEngineSourceFile[] = "lib/string/bsd_vsnprintf.cpp";

/* The helpers of every conversion, inline in each of the engine's files. */

/*
 * A conversion character straight after the '%': no flag, width, precision,
 * position or length, so the grammar has nothing to read. None of these
 * characters means anything else to the grammar.
 */
inline Bool
IsBareConversion(char ch)
{
   switch (ch) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 's':
      case 'c':
      case 'p':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
         return TRUE;
      default:
         return FALSE;
   }
}

/*
 * The conversions most formats are made of, read without the whole grammar:
 * a position of one digit, at most one '-' or '0' flag, a width of one or
 * two digits, a precision of up to two, then a conversion character; the
 * position (0: none) is for the caller to visit. FALSE, with nothing read,
 * for anything else (a '*', a length modifier, more flags or digits), which
 * ParseConversion reads as it always does; what this reads it reads alike.
 */
inline Bool
ParseShortConversion(const char **cursor, ConversionSpec *spec, int *position)
{
   const char *p = *cursor;
   unsigned flags = 0;
   int width = 0;
   int precision = -1;

   *position = 0;
   if (IsBareConversion(*p)) {
      *spec = ConversionSpec{0, 0, -1, '\0', *p};
      *cursor = p + 1;
      return TRUE;
   }
   if (*p >= '1' && *p <= '9' && p[1] == '$') {
      *position = *p - '0';
      p += 2;
   }
   if (*p == '-') {
      flags = FLAG_LEFT;
      p++;
   } else if (*p == '0') {
      flags = FLAG_ZEROPAD;
      p++;
   }
   if (*p >= '1' && *p <= '9') {
      width = *p++ - '0';
      if (*p >= '0' && *p <= '9') {
         width = width * 10 + (*p++ - '0');
      }
   }
   if (*p == '.') {
      p++;
      precision = 0;
      if (*p >= '0' && *p <= '9') {
         precision = *p++ - '0';
         if (*p >= '0' && *p <= '9') {
            precision = precision * 10 + (*p++ - '0');
         }
      }
   }
   if (!IsBareConversion(*p)) {
      return FALSE;
   }
   *spec = ConversionSpec{flags, width, precision, '\0', *p};
   *cursor = p + 1;
   return TRUE;
}

inline void
BodyText(FieldBody *body, const char *data, size_t length)
{
   if (body->count >= FieldBody::kMaxParts) {
      Fatal_Verify(kEngineSourceFile, __LINE__);
   }
   body->parts[body->count++] = BsdFmtPiece{data, length};
   body->length += length;
}

inline void
BodyZeros(FieldBody *body, long long length)
{
   if (length > 0) {
      BodyText(body, NULL, static_cast<size_t>(length));
   }
}

/* The argument at the next position: from the table once it exists, else from the va_list. */
inline ArgValue *
TakeArgument(Engine *engine, ArgType type, ArgValue *scratch)
{
   ArgSource *args = &engine->args;
   int position = args->next++;

   if (args->tables->values == NULL) {
      FetchSequential(&args->sequential, type, scratch);
      return scratch;
   }
   if (position > args->tables->highest) {
      /* Cannot happen: the scan saw this very conversion. */
      args->failed = TRUE;
      *scratch = ArgValue{};
      return scratch;
   }
   return &args->tables->values[position];
}

inline void
FetchSequential(va_list *arguments, ArgType type, ArgValue *value)
{
   switch (type) {
      case ARG_UNUSED:
      case ARG_INT:
         value->intValue = va_arg(*arguments, int);
         return;
      case ARG_LONG:
         value->longValue = va_arg(*arguments, long);
         return;
      case ARG_LLONG:
         value->llongValue = va_arg(*arguments, long long);
         return;
      case ARG_SIZE:
         value->sizeValue = va_arg(*arguments, size_t);
         return;
      case ARG_PTRDIFF:
         value->ptrdiffValue = va_arg(*arguments, ptrdiff_t);
         return;
      case ARG_INTMAX:
         value->intmaxValue = va_arg(*arguments, intmax_t);
         return;
      case ARG_WINT:
         value->wintValue = va_arg(*arguments, wint_t);
         return;
      case ARG_STRING:
         value->string = va_arg(*arguments, const char *);
         return;
      case ARG_WSTRING:
         value->wideString = va_arg(*arguments, const wchar_t *);
         return;
      case ARG_POINTER:
      case ARG_COUNT_POINTER:
         value->pointer = va_arg(*arguments, void *);
         return;
      case ARG_DOUBLE:
         value->doubleValue = va_arg(*arguments, double);
         return;
      case ARG_LONG_DOUBLE:
         value->longDoubleValue = va_arg(*arguments, long double);
         return;
   }
   Fatal_NotReached(kEngineSourceFile, __LINE__);
}

} // namespace BsdEngine
