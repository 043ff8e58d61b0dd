/*
 * The library's printf engine: one pass over the format, pieces of output
 * gathered in a batch (bsd_output_int.h) and copied once, padding from fixed
 * runs. A conversion is parsed into a ConversionSpec by one grammar that both
 * the output pass and the positional-argument scan use, so the two always
 * agree on which argument position every conversion and '*' takes. The
 * positional tables are built only when a format uses "N$" and live in the
 * call frame up to position 7.
 */
#include "lib/public/bsd_output.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <langinfo.h>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

#include "lib/public/csVerify.h"
#include "lib/string/bsd_output_int.h"

namespace {

constexpr int kMaxArgumentPosition = 4096; /* NL_ARGMAX */
constexpr int kFrameTableEntries = 8;
constexpr int kScratchBytes = 100;
constexpr int kExponentBytes = 16;
constexpr int kGroupedIntegerBytes = 2 * 320;
constexpr char kNoGrouping[] = {CHAR_MAX, '\0'};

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
constexpr unsigned kLengthFlags = FLAG_CHAR | FLAG_SHORT | FLAG_LONG | FLAG_LLONG | FLAG_SIZE |
                                  FLAG_PTRDIFF | FLAG_INTMAX;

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
   ArgSource args;
   char scratch[kScratchBytes];
   char exponent[kExponentBytes];
   char groupedInteger[kGroupedIntegerBytes];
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

int RunEngine(Engine *engine, const char *format);
ParseResult ParseConversion(const char **cursor, ConversionSpec *spec, const ArgVisitor *visitor);
int ReadDecimal(const char **cursor);
Bool FormatConversion(Engine *engine, ConversionSpec *spec);
void FormatInteger(Engine *engine, ConversionSpec *spec);
void FormatString(Engine *engine, ConversionSpec *spec, const char *text, int precision);
void FormatWideString(Engine *engine, ConversionSpec *spec);
void FormatWideCharacter(Engine *engine, ConversionSpec *spec);
void FormatFloat(Engine *engine, ConversionSpec *spec);
void StoreCount(Engine *engine, const ConversionSpec *spec);
void EmitField(Engine *engine, const ConversionSpec *spec, const char *prefix,
               const FieldBody *body, int integerPrecision);
inline void EmitPad(Engine *engine, const char *run, long long length);
inline void EmitPiece(Engine *engine, const char *data, size_t length);
Bool AddToCount(Engine *engine, size_t length);
void FinishConversion(Engine *engine);
void BodyText(FieldBody *body, const char *data, size_t length);
void BodyZeros(FieldBody *body, long long length);
size_t CutToWholeCharacter(const char *text, size_t length);

/* Argument access. */
void VisitPosition(void *context, int position);
int VisitStar(void *context, int position);
Bool EnsureTables(Engine *engine);
ArgValue *TakeArgument(Engine *engine, ArgType type, ArgValue *scratch);
void FetchSequential(va_list *arguments, ArgType type, ArgValue *value);
Bool ScanArguments(ArgSource *args);
void RecordType(ArgTables *tables, int position, ArgType type);
ArgType TypeOfConversion(const ConversionSpec *spec);
ArgType IntegerArgType(unsigned flags);
uint64_t IntegerValue(const ArgValue *arg, unsigned flags, Bool isSigned);

} // namespace

int
BsdVsnprintf(char **buffer, size_t size, const char *format, va_list arguments)
{
   /* The locale's numeric conventions, as localeconv() has them, without filling its record. */
   const char *grouping = nl_langinfo(GROUPING);

   if (grouping == NULL || *grouping == '\0') {
      grouping = kNoGrouping;
   }
   return BsdVsnprintfCore(buffer, grouping, nl_langinfo(THOUSEP)[0], nl_langinfo(RADIXCHAR),
                           size, format, arguments);
}

int
BsdVsnprintfCLocale(char **buffer, size_t size, const char *format, va_list arguments)
{
   return BsdVsnprintfCore(buffer, NULL, ',', ".", size, format, arguments);
}

int
BsdVsnprintfCore(char **buffer, const char *grouping, char thousandsSeparator,
                 const char *decimalPoint, size_t size, const char *format, va_list arguments)
{
   /* Only the bookkeeping is initialised: scratch buffers are written before they are read. */
   Engine engine;
   ArgTables tables;
   int result;

   engine.batch.count = 0;
   engine.batch.total = 0;
   engine.count = 0;
   engine.failed = FALSE;
   engine.floatDigits = NULL;
   engine.wideText = NULL;
   engine.output.error = FALSE;
   engine.output.used = 0;
   engine.args.failed = FALSE;
   tables.highest = 0;
   tables.values = NULL;

   engine.output.allocating = *buffer == NULL;
   if (engine.output.allocating) {
      size_t length = strlen(format);
      engine.output.capacity = length == 0 ? 1 : (length / 64 + 1) * 64;
      engine.output.buffer = static_cast<char *>(malloc(engine.output.capacity));
      if (engine.output.buffer == NULL) {
         return -1;
      }
   } else {
      engine.output.buffer = *buffer;
      engine.output.capacity = size;
   }
   engine.grouping = grouping;
   engine.thousandsSeparator = thousandsSeparator;
   engine.decimalPoint = decimalPoint[0];
   tables.types = tables.frameTypes;
   tables.typeCapacity = kFrameTableEntries;
   engine.args.tables = &tables;
   engine.args.next = 1;
   engine.args.format = format;
   va_copy(engine.args.sequential, arguments);
   va_copy(engine.args.fromStart, arguments);

   result = RunEngine(&engine, format);

   va_end(engine.args.sequential);
   va_end(engine.args.fromStart);
   if (engine.floatDigits != NULL) {
      BsdFreeDtoa(engine.floatDigits);
   }
   if (engine.wideText != NULL) {
      free(engine.wideText);
   }
   if (tables.types != tables.frameTypes) {
      free(tables.types);
   }
   if (tables.values != NULL && tables.values != tables.frameValues) {
      free(tables.values);
   }
   if (engine.output.allocating) {
      if (result < 0) {
         free(engine.output.buffer);
      } else {
         *buffer = engine.output.buffer;
      }
   } else if (result < 0 && engine.output.capacity > 0) {
      /* Callers print what fit; never leave them an unterminated buffer. */
      engine.output.buffer[engine.output.used] = '\0';
   }
   return result;
}

namespace {

/* The main loop: literal runs, then one conversion after each '%'. */
int
RunEngine(Engine *engine, const char *format)
{
   const ArgVisitor visitor = {VisitPosition, VisitStar, engine};
   const char *cursor = format;

   for (;;) {
      const char *literal = cursor;
      while (*cursor != '\0' && *cursor != '%') {
         cursor++;
      }
      if (cursor > literal) {
         size_t length = static_cast<size_t>(cursor - literal);
         if (!AddToCount(engine, length)) {
            return -1;
         }
         EmitPiece(engine, literal, length);
      }
      if (*cursor == '\0') {
         break;
      }
      cursor++; /* the '%' */

      ConversionSpec spec;
      ParseResult parsed = ParseConversion(&cursor, &spec, &visitor);
      if (parsed == PARSE_BAD_POSITION || engine->failed || engine->args.failed) {
         return -1;
      }
      if (parsed == PARSE_END_OF_FORMAT) {
         break;
      }
      if (FormatConversion(engine, &spec)) {
         FinishConversion(engine);
      }
      if (engine->failed || engine->args.failed) {
         return -1;
      }
   }
   if (BsdFmtFlush(&engine->output, &engine->batch) != 0) {
      return -1;
   }
   if (engine->output.capacity > 0) {
      engine->output.buffer[engine->output.used] = '\0';
   }
   return engine->count;
}

/*
 * Reads flags, width, precision and length modifiers up to the conversion
 * character. The visitor hears of every argument use in order: "N$" of the
 * conversion, and each '*'.
 */
ParseResult
ParseConversion(const char **cursor, ConversionSpec *spec, const ArgVisitor *visitor)
{
   const char *p = *cursor;

   *spec = ConversionSpec{0, 0, -1, '\0', '\0'};
   for (;;) {
      char ch = *p++;
      switch (ch) {
      case ' ':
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
         const char *digits = p;
         int n = ReadDecimal(&digits);
         if (*digits == '$') {
            if (n < 1 || n > kMaxArgumentPosition) {
               return PARSE_BAD_POSITION;
            }
            position = n;
            p = digits + 1;
         }
         int width = visitor->star(visitor->context, position);
         if (width < 0) {
            spec->flags |= FLAG_LEFT;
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
            spec->precision = ReadDecimal(&p);
         }
         continue;
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9': {
         p--;
         int n = ReadDecimal(&p);
         if (*p == '$') {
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

/* Decimal digits at *cursor, saturating at INT_MAX (an oversized field then fails the count). */
int
ReadDecimal(const char **cursor)
{
   const char *p = *cursor;
   int value = 0;

   while (*p >= '0' && *p <= '9') {
      int digit = *p++ - '0';
      value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
   }
   *cursor = p;
   return value;
}

/*
 * Formats one conversion into the batch. TRUE when its pieces may point into
 * the call's scratch storage, so the batch must be copied out before the next
 * conversion; a narrow string's pieces point into its argument and the pad
 * runs, which stay valid.
 */
Bool
FormatConversion(Engine *engine, ConversionSpec *spec)
{
   ArgValue scratch;

   switch (spec->conversion) {
   case 'D':
   case 'U':
   case 'O':
      spec->flags |= FLAG_LONG;
      FormatInteger(engine, spec);
      return TRUE;
   case 'd':
   case 'i':
   case 'u':
   case 'o':
   case 'x':
   case 'X':
   case 'p':
      FormatInteger(engine, spec);
      return TRUE;
   case 'c':
      if (spec->flags & FLAG_LONG) {
         FormatWideCharacter(engine, spec);
         return TRUE;
      }
      engine->scratch[0] = static_cast<char>(TakeArgument(engine, ARG_INT, &scratch)->intValue);
      FormatString(engine, spec, engine->scratch, 1);
      return TRUE;
   case 'C':
      FormatWideCharacter(engine, spec);
      return TRUE;
   case 's':
      if ((spec->flags & kLengthFlags) == FLAG_LONG) {
         FormatWideString(engine, spec);
         return TRUE;
      }
      FormatString(engine, spec, TakeArgument(engine, ARG_STRING, &scratch)->string,
                   spec->precision);
      return FALSE;
   case 'S':
      FormatWideString(engine, spec);
      return TRUE;
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
      FormatFloat(engine, spec);
      return TRUE;
   case 'n':
      StoreCount(engine, spec);
      return FALSE;
   default:
      /* Not a conversion (also "%%", "a" and "A"): its own character as text. */
      engine->scratch[0] = spec->conversion;
      spec->precision = -1;
      FormatString(engine, spec, engine->scratch, 1);
      return TRUE;
   }
}

void
FormatInteger(Engine *engine, ConversionSpec *spec)
{
   ArgValue scratch;
   ArgValue *arg;
   uint64_t magnitude;
   int base = 10;
   const char *digits = kBsdFmtLowerDigits;
   const char *prefix = NULL;
   Bool grouping = (spec->flags & FLAG_GROUPING) != 0;

   switch (spec->conversion) {
   case 'd':
   case 'i':
   case 'D': {
      arg = TakeArgument(engine, IntegerArgType(spec->flags), &scratch);
      int64_t value = static_cast<int64_t>(IntegerValue(arg, spec->flags, TRUE));
      magnitude = static_cast<uint64_t>(value);
      if (value < 0) {
         magnitude = 0 - magnitude;
         spec->sign = '-';
      }
      break;
   }
   case 'p':
      arg = TakeArgument(engine, ARG_POINTER, &scratch);
      magnitude = reinterpret_cast<uintptr_t>(arg->pointer);
      base = 16;
      digits = kBsdFmtUpperDigits;
      grouping = FALSE;
      spec->sign = '\0';
      break;
   default: {
      arg = TakeArgument(engine, IntegerArgType(spec->flags), &scratch);
      magnitude = IntegerValue(arg, spec->flags, FALSE);
      spec->sign = '\0';
      if (spec->conversion == 'o' || spec->conversion == 'O') {
         base = 8;
      } else if (spec->conversion == 'x' || spec->conversion == 'X') {
         base = 16;
         grouping = FALSE;
         if (spec->conversion == 'X') {
            digits = kBsdFmtUpperDigits;
         }
         if ((spec->flags & FLAG_ALT) && magnitude != 0) {
            prefix = spec->conversion == 'X' ? "0X" : "0x";
         }
      }
      break;
   }
   }

   /* The C rule: a precision drops zero padding. */
   if (spec->precision >= 0) {
      spec->flags &= ~FLAG_ZEROPAD;
   }
   char *end = engine->scratch + kScratchBytes;
   char *first = end;
   Bool octalZero = base == 8 && (spec->flags & FLAG_ALT);
   if (magnitude != 0 || spec->precision != 0) {
      first = BsdFmtUnsignedToText(magnitude, end, base, octalZero, digits,
                                   grouping && base == 10, engine->thousandsSeparator,
                                   engine->grouping);
   } else if (octalZero) {
      *--first = '0';
   }
   VERIFY(first >= engine->scratch);

   FieldBody body;
   BodyText(&body, first, static_cast<size_t>(end - first));
   EmitField(engine, spec, prefix, &body, spec->precision);
}

/*
 * A narrow text: the whole string, or with a precision up to that many bytes
 * cut back to a whole UTF-8 character. NULL prints "(null)".
 */
void
FormatString(Engine *engine, ConversionSpec *spec, const char *text, int precision)
{
   size_t length;

   if (text == NULL) {
      text = "(null)";
   }
   if (precision >= 0) {
      length = strnlen(text, static_cast<size_t>(precision));
      length = CutToWholeCharacter(text, length);
   } else {
      length = strlen(text);
   }
   spec->sign = '\0';
   FieldBody body;
   BodyText(&body, text, length);
   EmitField(engine, spec, NULL, &body, -1);
}

void
FormatWideString(Engine *engine, ConversionSpec *spec)
{
   ArgValue scratch;
   const wchar_t *wide = TakeArgument(engine, ARG_WSTRING, &scratch)->wideString;

   if (wide == NULL) {
      FormatString(engine, spec, NULL, spec->precision);
      return;
   }
   free(engine->wideText);
   engine->wideText = BsdFmtWcsToUtf8(wide, spec->precision);
   if (engine->wideText == NULL) {
      engine->failed = TRUE;
      return;
   }
   FormatString(engine, spec, engine->wideText, spec->precision);
}

void
FormatWideCharacter(Engine *engine, ConversionSpec *spec)
{
   static_assert(MB_LEN_MAX <= kScratchBytes, "a character fits the scratch buffer");
   ArgValue scratch;
   wint_t wide = TakeArgument(engine, ARG_WINT, &scratch)->wintValue;
   mbstate_t state{};
   size_t length = wcrtomb(engine->scratch, static_cast<wchar_t>(wide), &state);

   if (length == static_cast<size_t>(-1)) {
      engine->failed = TRUE;
      return;
   }
   spec->sign = '\0';
   FieldBody body;
   BodyText(&body, engine->scratch, length);
   EmitField(engine, spec, NULL, &body, -1);
}

void
FormatFloat(Engine *engine, ConversionSpec *spec)
{
   ArgValue scratch;
   char letter = spec->conversion;
   Bool upper = letter == 'E' || letter == 'F' || letter == 'G';
   Bool alt = (spec->flags & FLAG_ALT) != 0;
   int precision = spec->precision < 0 ? 6 : spec->precision;
   int mode = 2;
   int digitsAsked;

   spec->flags |= FLAG_FLOAT;
   if (letter == 'e' || letter == 'E') {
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
      engine->floatDigits = BsdDtoaLongDouble(value, mode, digitsAsked, &position, &negative,
                                              &end);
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
      Bool infinity = digits[digits[0] == '-' ? 1 : 0] != 'n' &&
                      digits[digits[0] == '-' ? 1 : 0] != 'N';
      if (digits[0] == '-') {
         digits++;
         spec->sign = '-';
      } else if (infinity && negative) {
         spec->sign = '-';
      }
      spec->flags &= ~FLAG_ZEROPAD;
      BodyText(&body, upper ? (infinity ? "INF" : "NAN") : (infinity ? "inf" : "nan"), 3);
      EmitField(engine, spec, NULL, &body, -1);
      return;
   }
   if (negative) {
      spec->sign = '-';
   }
   int n = static_cast<int>(end - digits);
   Bool eStyle = letter == 'e' || letter == 'E';
   int significant = precision == INT_MAX ? INT_MAX : precision + 1;
   if (letter == 'g' || letter == 'G') {
      if (position > -4 && position <= precision) {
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
         BodyZeros(&body, static_cast<long long>(significant) - std::max(n, 1));
      }
      int exponentLength = BsdFmtExponent(engine->exponent, position - 1,
                                          upper ? 'E' : 'e');
      BodyText(&body, engine->exponent, static_cast<size_t>(exponentLength));
      EmitField(engine, spec, NULL, &body, -1);
      return;
   }

   Bool printPoint = precision > 0 || alt;
   if (position <= 0) {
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
      int fractionShown = std::clamp(n - position, 0, precision);
      BodyText(&body, point, 1);
      BodyText(&body, digits + integerDigits, static_cast<size_t>(fractionShown));
      BodyZeros(&body, precision - fractionShown);
   }
   EmitField(engine, spec, NULL, &body, -1);
}

void
StoreCount(Engine *engine, const ConversionSpec *spec)
{
   ArgValue scratch;
   void *target = TakeArgument(engine, ARG_COUNT_POINTER, &scratch)->pointer;
   unsigned flags = spec->flags;

   if (flags & FLAG_CHAR) {
      *static_cast<signed char *>(target) = static_cast<signed char>(engine->count);
   } else if (flags & FLAG_SHORT) {
      *static_cast<short *>(target) = static_cast<short>(engine->count);
   } else if (flags & (FLAG_LONG | FLAG_LLONG | FLAG_SIZE | FLAG_PTRDIFF | FLAG_INTMAX)) {
      *static_cast<int64_t *>(target) = engine->count;
   } else {
      *static_cast<int *>(target) = engine->count;
   }
}

/*
 * Field assembly, as POSIX fprintf: blanks, sign, prefix, zero padding to the
 * width, zeros to the integer precision, the body, trailing blanks.
 */
void
EmitField(Engine *engine, const ConversionSpec *spec, const char *prefix, const FieldBody *body,
          int integerPrecision)
{
   long long bodyLength = static_cast<long long>(body->length);
   long long fieldSize = std::max<long long>(bodyLength, integerPrecision);
   fieldSize += (spec->sign != '\0' ? 1 : 0) + (prefix != NULL ? 2 : 0);
   long long total = std::max<long long>(spec->width, fieldSize);
   long long padding = total - fieldSize;
   unsigned flags = spec->flags;

   if (total > INT_MAX || !AddToCount(engine, static_cast<size_t>(total))) {
      engine->failed = TRUE;
      return;
   }
   if (padding > 0 && !(flags & (FLAG_LEFT | FLAG_ZEROPAD))) {
      EmitPad(engine, kBsdFmtBlanks, padding);
   }
   if (spec->sign != '\0') {
      EmitPiece(engine, &spec->sign, 1);
   }
   if (prefix != NULL) {
      EmitPiece(engine, prefix, 2);
   }
   if (padding > 0 && (flags & (FLAG_LEFT | FLAG_ZEROPAD)) == FLAG_ZEROPAD) {
      EmitPad(engine, kBsdFmtZeroes, padding);
   }
   if (integerPrecision > bodyLength) {
      EmitPad(engine, kBsdFmtZeroes, integerPrecision - bodyLength);
   }
   for (int i = 0; i < body->count; i++) {
      const BsdFmtPiece *part = &body->parts[i];
      if (part->data == NULL) {
         EmitPad(engine, kBsdFmtZeroes, static_cast<long long>(part->length));
      } else {
         EmitPiece(engine, part->data, part->length);
      }
   }
   if (padding > 0 && (flags & FLAG_LEFT)) {
      EmitPad(engine, kBsdFmtBlanks, padding);
   }
}

inline void
EmitPad(Engine *engine, const char *run, long long length)
{
   while (length > 0) {
      size_t piece = static_cast<size_t>(std::min<long long>(length, kBsdFmtPadRun));
      EmitPiece(engine, run, piece);
      length -= static_cast<long long>(piece);
   }
}

inline void
EmitPiece(Engine *engine, const char *data, size_t length)
{
   BsdFmtBatch *batch = &engine->batch;

   if (length == 0) {
      return;
   }
   batch->pieces[batch->count].data = data;
   batch->pieces[batch->count].length = length;
   batch->count++;
   batch->total += length;
   if (batch->count == kBsdFmtBatchPieces && BsdFmtFlush(&engine->output, batch) != 0) {
      engine->failed = TRUE;
   }
}

/* Adds to the running count; FALSE (the call fails) when it would pass INT_MAX. */
Bool
AddToCount(Engine *engine, size_t length)
{
   if (length > static_cast<size_t>(INT_MAX - engine->count)) {
      engine->failed = TRUE;
      return FALSE;
   }
   engine->count += static_cast<int>(length);
   return TRUE;
}

/* Every conversion ends with its pieces copied out, so its scratch may be reused. */
void
FinishConversion(Engine *engine)
{
   if (BsdFmtFlush(&engine->output, &engine->batch) != 0) {
      engine->failed = TRUE;
   }
}

void
BodyText(FieldBody *body, const char *data, size_t length)
{
   VERIFY(body->count < FieldBody::kMaxParts);
   body->parts[body->count++] = BsdFmtPiece{data, length};
   body->length += length;
}

void
BodyZeros(FieldBody *body, long long length)
{
   if (length > 0) {
      BodyText(body, NULL, static_cast<size_t>(length));
   }
}

/*
 * The length of text[0, length) cut back so it ends on a whole UTF-8
 * character: an ASCII last byte keeps all; otherwise the bytes from the
 * nearest byte that is not a continuation byte are kept only when that byte
 * announces exactly that many.
 */
size_t
CutToWholeCharacter(const char *text, size_t length)
{
   const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);

   if (length == 0 || bytes[length - 1] < 0x80) {
      return length;
   }
   size_t start = length - 1;
   while (start > 0 && (bytes[start] & 0xC0) == 0x80) {
      start--;
   }
   size_t k = length - start;
   unsigned lead = bytes[start];
   unsigned mask = (0xFF00u >> (k + 1)) & 0xFF; /* top k + 1 bits */
   unsigned want = (0xFF00u >> k) & 0xFF & mask; /* k ones then a zero */
   return k <= 6 && (lead & mask) == want ? length : start;
}

/* "N$" of a conversion: from here on arguments come from the table. */
void
VisitPosition(void *context, int position)
{
   Engine *engine = static_cast<Engine *>(context);

   if (position < 1) {
      engine->args.failed = TRUE;
      return;
   }
   engine->args.next = position;
   EnsureTables(engine);
}

int
VisitStar(void *context, int position)
{
   Engine *engine = static_cast<Engine *>(context);
   ArgSource *args = &engine->args;
   ArgValue scratch;

   if (position == 0) {
      return TakeArgument(engine, ARG_INT, &scratch)->intValue;
   }
   if (!EnsureTables(engine)) {
      return 0;
   }
   return args->tables->values[position].intValue;
}

Bool
EnsureTables(Engine *engine)
{
   ArgSource *args = &engine->args;

   if (args->tables->values == NULL && !args->failed && !ScanArguments(args)) {
      args->failed = TRUE;
   }
   return !args->failed;
}

/* The argument at the next position: from the table once it exists, else from the va_list. */
ArgValue *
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

void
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
   NOT_REACHED();
}

/* The scan's visitor: it records where '*' arguments are, and fetches nothing. */
struct ScanState {
   ArgTables *tables;
   int next;
   Bool failed;
};

void
ScanPosition(void *context, int position)
{
   static_cast<ScanState *>(context)->next = position;
}

int
ScanStar(void *context, int position)
{
   ScanState *scan = static_cast<ScanState *>(context);

   if (position == 0) {
      position = scan->next++;
   }
   if (position > kMaxArgumentPosition) {
      scan->failed = TRUE;
      return 0;
   }
   RecordType(scan->tables, position, ARG_INT);
   return 0;
}

/*
 * Runs once, at the first "N$": reads the whole format with the same
 * grammar, records each position's type, then fetches positions 1 to the
 * highest from the start of the va_list.
 */
Bool
ScanArguments(ArgSource *args)
{
   ArgTables *tables = args->tables;
   ScanState scan = {tables, 1, FALSE};
   const ArgVisitor visitor = {ScanPosition, ScanStar, &scan};
   const char *cursor = args->format;

   for (int i = 0; i < tables->typeCapacity; i++) {
      tables->types[i] = ARG_UNUSED;
   }
   for (;;) {
      cursor = strchr(cursor, '%');
      if (cursor == NULL) {
         break;
      }
      cursor++;
      ConversionSpec spec;
      ParseResult parsed = ParseConversion(&cursor, &spec, &visitor);
      if (parsed == PARSE_BAD_POSITION || scan.failed) {
         return FALSE;
      }
      if (parsed == PARSE_END_OF_FORMAT) {
         break;
      }
      ArgType type = TypeOfConversion(&spec);
      if (type != ARG_UNUSED) {
         if (scan.next < 1 || scan.next > kMaxArgumentPosition) {
            return FALSE;
         }
         RecordType(tables, scan.next++, type);
      }
   }

   if (tables->highest < kFrameTableEntries) {
      tables->values = tables->frameValues;
   } else {
      tables->values =
         static_cast<ArgValue *>(malloc((tables->highest + 1) * sizeof(ArgValue)));
      if (tables->values == NULL) {
         abort();
      }
   }
   for (int position = 1; position <= tables->highest; position++) {
      FetchSequential(&args->fromStart, tables->types[position], &tables->values[position]);
   }
   return TRUE;
}

void
RecordType(ArgTables *tables, int position, ArgType type)
{
   VERIFY(position >= 1 && position <= kMaxArgumentPosition);
   if (position >= tables->typeCapacity) {
      int capacity = std::max(position + 1, tables->typeCapacity * 2);
      ArgType *grown;
      if (tables->types == tables->frameTypes) {
         grown = static_cast<ArgType *>(malloc(capacity * sizeof(ArgType)));
         if (grown != NULL) {
            memcpy(grown, tables->frameTypes, sizeof tables->frameTypes);
         }
      } else {
         grown = static_cast<ArgType *>(realloc(tables->types, capacity * sizeof(ArgType)));
      }
      if (grown == NULL) {
         abort();
      }
      for (int i = tables->typeCapacity; i < capacity; i++) {
         grown[i] = ARG_UNUSED;
      }
      tables->types = grown;
      tables->typeCapacity = capacity;
   }
   tables->types[position] = type;
   tables->highest = std::max(tables->highest, position);
}

/* The argument type a conversion consumes; ARG_UNUSED for those that take none. */
ArgType
TypeOfConversion(const ConversionSpec *spec)
{
   unsigned flags = spec->flags;

   switch (spec->conversion) {
   case 'D':
   case 'U':
   case 'O':
      return IntegerArgType(flags | FLAG_LONG);
   case 'd':
   case 'i':
   case 'u':
   case 'o':
   case 'x':
   case 'X':
      return IntegerArgType(flags);
   case 'c':
      return (flags & FLAG_LONG) ? ARG_WINT : ARG_INT;
   case 'C':
      return ARG_WINT;
   case 's':
      return (flags & kLengthFlags) == FLAG_LONG ? ARG_WSTRING : ARG_STRING;
   case 'S':
      return ARG_WSTRING;
   case 'p':
      return ARG_POINTER;
   case 'n':
      return ARG_COUNT_POINTER;
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
      return (flags & FLAG_LLONG) ? ARG_LONG_DOUBLE : ARG_DOUBLE;
   default:
      return ARG_UNUSED;
   }
}

ArgType
IntegerArgType(unsigned flags)
{
   if (flags & FLAG_INTMAX) {
      return ARG_INTMAX;
   }
   if (flags & FLAG_SIZE) {
      return ARG_SIZE;
   }
   if (flags & FLAG_PTRDIFF) {
      return ARG_PTRDIFF;
   }
   if (flags & FLAG_LLONG) {
      return ARG_LLONG;
   }
   if (flags & FLAG_LONG) {
      return ARG_LONG;
   }
   return ARG_INT;
}

/* An integer argument by its length class, sign- or zero-extended to 64 bits. */
uint64_t
IntegerValue(const ArgValue *arg, unsigned flags, Bool isSigned)
{
   static_assert(sizeof(long) == 8 && sizeof(size_t) == 8 && sizeof(intmax_t) == 8,
                 "the wide length classes need no extension");
   if (flags & FLAG_INTMAX) {
      return static_cast<uint64_t>(arg->intmaxValue);
   }
   if (flags & FLAG_SIZE) {
      return arg->sizeValue;
   }
   if (flags & FLAG_PTRDIFF) {
      return static_cast<uint64_t>(arg->ptrdiffValue);
   }
   if (flags & FLAG_LLONG) {
      return static_cast<uint64_t>(arg->llongValue);
   }
   if (flags & FLAG_LONG) {
      return static_cast<uint64_t>(arg->longValue);
   }
   if (flags & FLAG_SHORT) {
      return isSigned ? static_cast<uint64_t>(static_cast<short>(arg->intValue))
                      : static_cast<unsigned short>(arg->intValue);
   }
   if (flags & FLAG_CHAR) {
      return isSigned ? static_cast<uint64_t>(static_cast<signed char>(arg->intValue))
                      : static_cast<unsigned char>(arg->intValue);
   }
   return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(arg->intValue))
                   : static_cast<unsigned>(arg->intValue);
}

} // namespace
