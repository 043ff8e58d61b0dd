/*
 * The library's printf engine: one pass over the format, pieces of output
 * gathered in a batch (bsd_output_int.h) and copied once, padding from fixed
 * runs. A conversion is parsed into a ConversionSpec by one grammar that both
 * the output pass and the positional-argument scan use, so the two always
 * agree on which argument position every conversion and '*' takes. The
 * positional tables are built only when a format uses "N$" and live in the
 * call frame up to position 7. This file runs the engine: the entry points,
 * the main loop, the integer and text conversions, field assembly and
 * argument access; the grammar, the positional scan and the floating-point
 * conversions are in the files named in bsd_vsnprintf_int.h.
 */
#include "lib/public/bsd_output.h"

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "lib/public/csVerify.h"
#include "lib/string/bsd_vsnprintf_int.h"

using namespace BsdEngine;

namespace {

constexpr char kNoGrouping[] = {CHAR_MAX, '\0'};

/* The bytes that end a run of literal text: one test a byte in the main loop. */
constexpr std::array<bool, 256> kEndsLiteral = [] {
   std::array<bool, 256> ends{};
   ends[static_cast<unsigned char>('\0')] = true;
   ends[static_cast<unsigned char>('%')] = true;
   return ends;
}();

int RunCore(char **buffer, const char *grouping, char thousandsSeparator, const char *decimalPoint,
            Bool fromLocale, size_t size, const char *format, va_list arguments);
int RunEngine(Engine *engine, const char *format);
Bool FormatConversion(Engine *engine, ConversionSpec *spec);
void FormatInteger(Engine *engine, ConversionSpec *spec);
inline uint64_t TakeInteger(Engine *engine, unsigned flags, Bool isSigned, ArgValue *scratch);
Bool EmitIntegerFromSlot(Engine *engine, const ConversionSpec *spec, const char *prefix,
                         char *first, char *end);
void FormatString(Engine *engine, ConversionSpec *spec, const char *text, int precision);
void FormatByte(Engine *engine, ConversionSpec *spec, char byte);
void FormatWideString(Engine *engine, ConversionSpec *spec);
void FormatWideCharacter(Engine *engine, ConversionSpec *spec);
void StoreCount(Engine *engine, const ConversionSpec *spec);
inline void EmitPad(Engine *engine, const char *run, long long length);
inline void EmitPiece(Engine *engine, const char *data, size_t length);
Bool AddToCount(Engine *engine, size_t length);
void FinishConversion(Engine *engine);
size_t CutToWholeCharacter(const char *text, size_t length);
uint64_t IntegerValue(const ArgValue *arg, unsigned flags, Bool isSigned);

} // namespace

int
BsdVsnprintf(char **buffer, size_t size, const char *format, va_list arguments)
{
   /* Most formats use no convention of the locale: each is read when a conversion needs it. */
   return RunCore(buffer, NULL, ',', ".", TRUE, size, format, arguments);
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
   return RunCore(buffer, grouping, thousandsSeparator, decimalPoint, FALSE, size, format,
                  arguments);
}

namespace BsdEngine {

void
ReadLocaleConventions(Engine *engine)
{
   /* The locale's numeric conventions, as localeconv() has them, without filling its record. */
   const char *grouping = nl_langinfo(GROUPING);

   if (grouping == NULL || *grouping == '\0') {
      grouping = kNoGrouping;
   }
   engine->grouping = grouping;
   engine->thousandsSeparator = nl_langinfo(THOUSEP)[0];
   engine->decimalPoint = nl_langinfo(RADIXCHAR)[0];
   engine->localeUnread = FALSE;
}

} // namespace BsdEngine

namespace {

int
RunCore(char **buffer, const char *grouping, char thousandsSeparator, const char *decimalPoint,
        Bool fromLocale, size_t size, const char *format, va_list arguments)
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
   engine.digitSlot = 0;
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
   engine.localeUnread = fromLocale;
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

/* The main loop: literal runs, then one conversion after each '%'. */
int
RunEngine(Engine *engine, const char *format)
{
   const ArgVisitor visitor = {VisitPosition, VisitStar, engine};
   const char *cursor = format;

   for (;;) {
      const char *literal = cursor;
      while (!kEndsLiteral[static_cast<unsigned char>(*cursor)]) {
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
      ParseResult parsed = PARSE_CONVERSION;
      int position = 0;
      if (!ParseShortConversion(&cursor, &spec, &position)) {
         parsed = ParseConversion(&cursor, &spec, &visitor);
      } else if (position != 0) {
         VisitPosition(engine, position);
      }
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
         /* The text before the failing conversion stays in a fixed buffer. */
         BsdFmtFlush(&engine->output, &engine->batch);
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
 * Formats one conversion into the batch. TRUE when its pieces may point into
 * the call's scratch storage, so the batch must be copied out before the next
 * conversion; a narrow string's pieces point into its argument and the pad
 * runs, an integer's into a digit slot of its own, which stay valid.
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
         return FALSE;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p':
         FormatInteger(engine, spec);
         return FALSE;
      case 'c':
         if (spec->flags & FLAG_LONG) {
            FormatWideCharacter(engine, spec);
            return TRUE;
         }
         FormatByte(engine, spec,
                    static_cast<char>(TakeArgument(engine, ARG_INT, &scratch)->intValue));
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
         FormatByte(engine, spec, spec->conversion);
         return TRUE;
   }
}

void
FormatInteger(Engine *engine, ConversionSpec *spec)
{
   ArgValue scratch;
   uint64_t magnitude;
   int base = 10;
   const char *digits = kBsdFmtLowerDigits;
   const char *prefix = NULL;
   Bool grouping = (spec->flags & FLAG_GROUPING) != 0;

   switch (spec->conversion) {
      case 'd':
      case 'i':
      case 'D': {
         int64_t value = static_cast<int64_t>(TakeInteger(engine, spec->flags, TRUE, &scratch));
         magnitude = static_cast<uint64_t>(value);
         if (value < 0) {
            magnitude = 0 - magnitude;
            spec->sign = '-';
         }
         break;
      }
      case 'p':
         magnitude =
            reinterpret_cast<uintptr_t>(TakeArgument(engine, ARG_POINTER, &scratch)->pointer);
         base = 16;
         digits = kBsdFmtUpperDigits;
         grouping = FALSE;
         spec->sign = '\0';
         break;
      default: {
         magnitude = TakeInteger(engine, spec->flags, FALSE, &scratch);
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
   /* A slot of its own, so the batch may still point into the slots used before. */
   if (engine->digitSlot == kBsdFmtBatchPieces) {
      FinishConversion(engine);
      engine->digitSlot = 0;
   }
   char *slot = engine->digitSlots[engine->digitSlot++];
   char *end = slot + kDigitSlotBytes;
   char *first = end;
   Bool octalZero = base == 8 && (spec->flags & FLAG_ALT);
   if (magnitude != 0 || spec->precision != 0) {
      if (base == 10 && !grouping) {
         first = BsdFmtDecimalDigits(magnitude, end);
      } else if (base == 16) {
         do {
            *--first = digits[magnitude & 15];
            magnitude >>= 4;
         } while (magnitude != 0);
      } else {
         if (grouping && engine->localeUnread) {
            ReadLocaleConventions(engine);
         }
         first =
            BsdFmtUnsignedToText(magnitude, end, base, octalZero, digits, grouping && base == 10,
                                 engine->thousandsSeparator, engine->grouping);
      }
   } else if (octalZero) {
      *--first = '0';
   }
   VERIFY(first >= slot);
   if (EmitIntegerFromSlot(engine, spec, prefix, first, end)) {
      return;
   }

   FieldBody body;
   BodyText(&body, first, static_cast<size_t>(end - first));
   EmitField(engine, spec, prefix, &body, spec->precision);
}

/*
 * An integer's field as EmitField lays it out, with its zeros, prefix and
 * sign written into the slot before the digits (the slot keeps room for
 * them), so that it goes out as one piece between any blanks. FALSE, with
 * nothing done, for more zeros than one run.
 */
Bool
EmitIntegerFromSlot(Engine *engine, const ConversionSpec *spec, const char *prefix, char *first,
                    char *end)
{
   long long digitCount = end - first;
   long long zeros = spec->precision > digitCount ? spec->precision - digitCount : 0;
   long long fieldSize =
      digitCount + zeros + (spec->sign != '\0' ? 1 : 0) + (prefix != NULL ? 2 : 0);
   long long padding = spec->width > fieldSize ? spec->width - fieldSize : 0;
   unsigned flags = spec->flags;

   if (padding > 0 && (flags & (FLAG_LEFT | FLAG_ZEROPAD)) == FLAG_ZEROPAD) {
      /* Zero padding goes right after sign and prefix, next to the precision's zeros. */
      zeros += padding;
      padding = 0;
   }
   if (zeros > kBsdFmtPadRun) {
      return FALSE;
   }
   /* A whole run of zeros, of which the field keeps what it needs. */
   memcpy(first - kBsdFmtPadRun, kBsdFmtZeroes, kBsdFmtPadRun);
   first -= zeros;
   if (prefix != NULL) {
      first -= 2;
      memcpy(first, prefix, 2);
   }
   if (spec->sign != '\0') {
      *--first = spec->sign;
   }
   long long total = static_cast<long long>(end - first) + padding;
   if (total > INT_MAX || !AddToCount(engine, static_cast<size_t>(total))) {
      engine->failed = TRUE;
      return TRUE;
   }
   if (padding > 0 && !(flags & FLAG_LEFT)) {
      EmitPad(engine, kBsdFmtBlanks, padding);
   }
   EmitPiece(engine, first, static_cast<size_t>(end - first));
   if (padding > 0 && (flags & FLAG_LEFT)) {
      EmitPad(engine, kBsdFmtBlanks, padding);
   }
   return TRUE;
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
   if (spec->width <= static_cast<long long>(length)) {
      /* EmitField's usual field, without building one. */
      if (AddToCount(engine, length)) {
         EmitPiece(engine, text, length);
      }
      return;
   }
   FieldBody body;
   BodyText(&body, text, length);
   EmitField(engine, spec, NULL, &body, -1);
}

/*
 * One byte as a text of its own (%c, and the character of what is not a
 * conversion): any byte, NUL and bytes of UTF-8 sequences included, as it
 * is no cut string.
 */
void
FormatByte(Engine *engine, ConversionSpec *spec, char byte)
{
   engine->scratch[0] = byte;
   spec->sign = '\0';
   FieldBody body;
   BodyText(&body, engine->scratch, 1);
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

} // namespace

namespace BsdEngine {

/*
 * Field assembly, as POSIX fprintf: blanks, sign, prefix, zero padding to the
 * width, zeros to the integer precision, the body, trailing blanks.
 */
void
EmitField(Engine *engine, const ConversionSpec *spec, const char *prefix, const FieldBody *body,
          int integerPrecision)
{
   long long bodyLength = static_cast<long long>(body->length);

   /* The usual field: one run of text, nothing around it. */
   if (body->count == 1 && body->parts[0].data != NULL && spec->sign == '\0' && prefix == NULL &&
       spec->width <= bodyLength && integerPrecision <= bodyLength) {
      if (AddToCount(engine, body->length)) {
         EmitPiece(engine, body->parts[0].data, body->length);
      }
      return;
   }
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
      /* Not &spec->sign: the batch may outlive this conversion's spec. */
      EmitPiece(engine, spec->sign == '-' ? "-" : spec->sign == '+' ? "+" : " ", 1);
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

} // namespace BsdEngine

namespace {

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

/*
 * The length of text[0, length) cut back so it ends on a whole UTF-8
 * character: an ASCII last byte keeps all; otherwise the bytes from the
 * nearest byte that is not a continuation byte are kept only when that byte
 * announces exactly that many. An ASCII byte there is a whole character of
 * its own and stays; only the stray continuation bytes after it go.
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
   unsigned lead = bytes[start];
   if (lead < 0x80) {
      return start + 1;
   }
   /* No lead byte announces more than 6 bytes; testing that first keeps the shifts in range. */
   size_t k = length - start;
   if (k > 6) {
      return start;
   }
   unsigned mask = (0xFF00u >> (k + 1)) & 0xFF;  /* top k + 1 bits */
   unsigned want = (0xFF00u >> k) & 0xFF & mask; /* k ones then a zero */
   return (lead & mask) == want ? length : start;
}

/* The next integer argument, sign- or zero-extended to 64 bits; a plain int is read at once. */
inline uint64_t
TakeInteger(Engine *engine, unsigned flags, Bool isSigned, ArgValue *scratch)
{
   if ((flags & kLengthFlags) == 0 && engine->args.tables->values == NULL) {
      engine->args.next++;
      int value = va_arg(engine->args.sequential, int);
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(value))
                      : static_cast<unsigned>(value);
   }
   return IntegerValue(TakeArgument(engine, IntegerArgType(flags), scratch), flags, isSigned);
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
