/*
 * The formatter of gathered message arguments. It reads the format with the
 * engine's grammar, takes each conversion's argument from the array by
 * position (checking its kind), and has the engine lay out that one
 * conversion from a directive rebuilt without positions or '*', so the
 * field, integer and floating-point rules are the engine's own. Output goes
 * through the engine's shared output batch in its fixed or allocating mode.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "lib/public/bsd_output.h"
#include "lib/public/msgList.h"
#include "lib/public/msgfmt.h"
#include "lib/public/str.h"
#include "lib/string/bsd_output_int.h"
#include "lib/string/bsd_vsnprintf_int.h"

namespace {

// One length class per conversion, chosen by LengthOf from the parsed flags. FormatInteger uses it
// to decide which argument kinds it accepts and how far a value is narrowed. The other conversions
// only ask whether the class is LEN_LONG or LEN_LLONG.
enum LengthClass {
   LEN_NONE,
   LEN_CHAR,
   LEN_SHORT,
   LEN_LONG,
   LEN_LLONG,
   LEN_INTMAX,
   LEN_PTRDIFF,
   LEN_SIZE
};

// Text of up to 255 bytes plus its terminator fits; anything longer is laid out a second time on
// the heap by EngineText.
constexpr size_t kPieceBytes = 256;

// The state of one MsgFmtFormatCore call. The batch holds pointers, not copies, so whatever a
// piece points at must stay unchanged until the next Flush.
struct Formatter {
   BsdFmtOutput output;
   BsdFmtBatch batch;
   // Sum of the piece lengths AddPiece accepted, and the result on success. AddPiece keeps it from
   // passing INT_MAX.
   int count;
   // Once TRUE it stays TRUE: AddPiece drops further text, the main loop ends and the call returns
   // -1.
   Bool failed;
   const MsgFmtArg *args;
   int argCount;
   int next; // position of the next argument without "N$"
   const char *grouping;
   char thousandsSeparator;
   char decimalPoint[2];
   char piece[kPieceBytes];
   char *heapPiece; // a conversion that did not fit the piece buffer
   // The visitor callbacks get only the Formatter as context, so this is how VisitPosition reaches
   // the conversion being read.
   struct Spec *parsing;
};

/* A conversion as the engine's grammar reads it, and the position of its argument. */
struct Spec {
   BsdEngine::ConversionSpec conversion;
   int position; // 0: the one after the previous
};

Bool ParseSpec(Formatter *f, const char **cursor, Spec *spec);
void VisitPosition(void *context, int position);
int VisitStar(void *context, int position);
const MsgFmtArg *ArgumentAt(Formatter *f, int position);
LengthClass LengthOf(const struct Spec *spec);
void FormatConversion(Formatter *f, const Spec *spec);
void FormatInteger(Formatter *f, const Spec *spec, const MsgFmtArg *arg);
void FormatNarrowString(Formatter *f, const Spec *spec, const MsgFmtArg *arg);
int EngineText(Formatter *f, const char **text, const char *specText, ...);
void BuildSpecText(char *out, size_t size, const Spec *spec, const char *length, char conversion,
                   Bool withPrecision);
void AddPiece(Formatter *f, const char *data, size_t length);
void Flush(Formatter *f);

} // namespace

int
MsgFmtFormatCore(char **buffer, size_t size, const char *format, const MsgFmtArg *args, int count)
{
   // Zeroing matters: the batch and the count start empty, heapPiece can be freed even if it was
   // never used, and decimalPoint keeps a terminator in its second byte.
   Formatter f{};

   f.args = args;
   f.argCount = count;
   // Positions count from 1, as in "1$".
   f.next = 1;
   const char *grouping = nl_langinfo(GROUPING);
   // An empty grouping string from the locale becomes NULL, so the engine sees a single form of
   // "no grouping".
   f.grouping = grouping == NULL || *grouping == '\0' ? NULL : grouping;
   f.thousandsSeparator = nl_langinfo(THOUSEP)[0];
   f.decimalPoint[0] = nl_langinfo(RADIXCHAR)[0];
   // A NULL *buffer selects the allocating mode, in which size is not used.
   f.output.allocating = *buffer == NULL;
   if (f.output.allocating) {
      size_t length = strlen(format);
      // The first guess is the format's length rounded up to a multiple of 64 that is strictly
      // larger: 100 gives 128, and 64 also gives 128. An empty format starts with one byte, enough
      // for the terminator.
      f.output.capacity = length == 0 ? 1 : (length / 64 + 1) * 64;
      f.output.buffer = static_cast<char *>(malloc(f.output.capacity));
      if (f.output.buffer == NULL) {
         return -1;
      }
   } else {
      f.output.buffer = *buffer;
      f.output.capacity = size;
   }

   const char *cursor = format;
   while (!f.failed) {
      const char *literal = cursor;
      while (*cursor != '\0' && *cursor != '%') {
         cursor++;
      }
      // The piece points straight into the format. Its length is zero when two conversions touch
      // or the format starts with one, and AddPiece ignores that.
      AddPiece(&f, literal, (size_t)(cursor - literal));
      if (*cursor == '\0') {
         break;
      }
      cursor++;
      Spec spec;
      // Leaving here is not by itself a failure. If the format merely ends after a '%', the text
      // before it is still flushed and its length returned.
      if (!ParseSpec(&f, &cursor, &spec)) {
         break; /* the format ends inside the conversion, or it failed */
      }
      FormatConversion(&f, &spec);
      // The conversion's text usually sits in piece or heapPiece, which the next conversion
      // overwrites or frees, so it has to be written out now. Literal text queued before it goes
      // out in the same batch.
      Flush(&f);
   }
   // Writes the literal text after the last conversion. It must come before heapPiece is freed and
   // before the error flags are read, because this flush can itself fail.
   Flush(&f);
   free(f.heapPiece);

   // On failure an allocated buffer is freed and *buffer stays NULL. A fixed buffer keeps what was
   // written so far, with a terminator after it.
   if (f.failed || f.output.error) {
      if (f.output.allocating) {
         free(f.output.buffer);
      } else if (f.output.capacity > 0) {
         f.output.buffer[f.output.used] = '\0';
      }
      return -1;
   }
   // A fixed buffer of size 0 is not touched at all. Otherwise the terminator goes at used, which
   // has to be below capacity.
   if (f.output.capacity > 0) {
      f.output.buffer[f.output.used] = '\0';
   }
   // The caller's pointer is set only now, from output.buffer, so it sees a finished buffer or
   // none.
   if (f.output.allocating) {
      *buffer = f.output.buffer;
   }
   return f.count;
}

char *
MsgFmt_Asprintf(size_t *length, const char *format, const MsgFmtArg *args, int count)
{
   // Starting from NULL puts the core in allocating mode; the caller then owns the returned text.
   // On failure *length is left as it was.
   char *text = NULL;
   int result = MsgFmtFormatCore(&text, 0, format, args, count);

   if (result < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)result;
   }
   return text;
}

int
MsgFmt_FormatInto(char *buffer, size_t size, const char *format, const MsgFmtArg *args, int count)
{
   // The core gets the address of the local parameter and leaves it alone in fixed mode. The
   // buffer must not be NULL, since the core takes that as a request to allocate.
   return MsgFmtFormatCore(&buffer, size, format, args, count);
}

namespace {

/*
 * Reads one conversion after its '%' with the engine's grammar; '*'
 * arguments are taken here. FALSE ends the output (the format ends inside
 * the conversion, or it failed).
 */
Bool
ParseSpec(Formatter *f, const char **cursor, Spec *spec)
{
   // Set before parsing, because the engine calls the visitors while it reads. The position is
   // cleared too, so a conversion without "N$" keeps 0.
   f->parsing = spec;
   spec->position = 0;
   const BsdEngine::ArgVisitor visitor = {VisitPosition, VisitStar, f};
   BsdEngine::ParseResult result = BsdEngine::ParseConversion(cursor, &spec->conversion, &visitor);
   // Only a bad position turns into an error here; other results that are not a conversion just
   // end the output.
   if (result == BsdEngine::PARSE_BAD_POSITION) {
      f->failed = TRUE;
   }
   // The failed flag is checked as well, since VisitStar can reject an argument while the engine
   // still reports a complete conversion.
   return result == BsdEngine::PARSE_CONVERSION && !f->failed;
}

void
VisitPosition(void *context, int position)
{
   static_cast<Formatter *>(context)->parsing->position = position;
}

/* A '*' width or precision: a 32-bit integer at its "N$" or after the previous argument. */
int
VisitStar(void *context, int position)
{
   Formatter *f = static_cast<Formatter *>(context);
   // A '*' without a position uses up an argument; one with a position leaves next alone. For
   // "%*d" with arguments 5 and 42, the star takes position 1 as the width and the 'd' takes
   // position 2.
   const MsgFmtArg *arg = ArgumentAt(f, position != 0 ? position : f->next++);

   if (arg == NULL || arg->type != MSGFMT_ARG_INT32) {
      f->failed = TRUE;
      return 0;
   }
   return arg->v.signed32;
}

/* The length modifiers' class, by the engine's precedence. */
LengthClass
LengthOf(const Spec *spec)
{
   using namespace BsdEngine;
   unsigned flags = spec->conversion.flags;

   // The order of the tests decides when several flags are set: with both FLAG_LONG and FLAG_LLONG
   // the result is LEN_LLONG.
   return flags & FLAG_INTMAX    ? LEN_INTMAX
          : flags & FLAG_SIZE    ? LEN_SIZE
          : flags & FLAG_PTRDIFF ? LEN_PTRDIFF
          : flags & FLAG_LLONG   ? LEN_LLONG
          : flags & FLAG_LONG    ? LEN_LONG
          : flags & FLAG_SHORT   ? LEN_SHORT
          : flags & FLAG_CHAR    ? LEN_CHAR
                                 : LEN_NONE;
}

const MsgFmtArg *
ArgumentAt(Formatter *f, int position)
{
   // This also covers next running past the array. With two arguments, a third conversion asks for
   // position 3 and gets NULL, which the callers turn into a failure.
   if (position < 1 || position > f->argCount) {
      return NULL;
   }
   return &f->args[position - 1];
}

/* The argument of a conversion: at its "N$", else after the previous one. */
const MsgFmtArg *
ConversionArgument(Formatter *f, const Spec *spec)
{
   int position = spec->position;

   if (position == 0) {
      position = f->next++;
   } else {
      // Later conversions without a position carry on from here: "%3$d %d" takes arguments 3 and
      // 4.
      f->next = position + 1;
   }
   return ArgumentAt(f, position);
}

void
FormatConversion(Formatter *f, const Spec *spec)
{
   // Large enough for the longest directive: '%', 5 flags, a 10-digit width, 11 characters of
   // precision, "ll", the letter and a terminator make 31 bytes.
   char specText[64];
   const char *text = NULL;
   int length = -1;
   const MsgFmtArg *arg;

   switch (spec->conversion.conversion) {
      case 'd':
      case 'i':
      case 'D':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'O':
      case 'U':
         arg = ConversionArgument(f, spec);
         if (arg == NULL) {
            f->failed = TRUE;
            return;
         }
         FormatInteger(f, spec, arg);
         return;
      case 'c':
      case 'C': {
         arg = ConversionArgument(f, spec);
         if (arg == NULL || arg->type != MSGFMT_ARG_INT32) {
            f->failed = TRUE;
            return;
         }
         // 'C' is handled as 'c' with an 'l'. The choice also sets the type passed through the
         // variable arguments, which must match what the directive makes the engine read.
         Bool wide = spec->conversion.conversion == 'C' || LengthOf(spec) == LEN_LONG;
         BuildSpecText(specText, sizeof specText, spec, wide ? "l" : "", 'c', FALSE);
         length = wide ? EngineText(f, &text, specText, (wint_t)arg->v.unsigned32)
                       : EngineText(f, &text, specText, arg->v.signed32);
         break;
      }
      case 's':
      case 'S':
         arg = ConversionArgument(f, spec);
         if (arg == NULL) {
            f->failed = TRUE;
            return;
         }
         // 'S' and "ls" go on to the wide path below; every other 's' is a narrow string.
         if (spec->conversion.conversion == 's' && LengthOf(spec) != LEN_LONG) {
            FormatNarrowString(f, spec, arg);
            return;
         }
         if (arg->type != MSGFMT_ARG_STRING32) {
            f->failed = TRUE;
            return;
         }
         BuildSpecText(specText, sizeof specText, spec, "l", 's', TRUE);
         length = EngineText(f, &text, specText, arg->v.string32);
         break;
      case 'p': {
         arg = ConversionArgument(f, spec);
         if (arg == NULL || (arg->type != MSGFMT_ARG_PTR64 && arg->type != MSGFMT_ARG_PTR32)) {
            f->failed = TRUE;
            return;
         }
         // A 32-bit pointer is widened through uintptr_t, so both kinds reach the engine as a
         // native pointer.
         void *pointer = arg->type == MSGFMT_ARG_PTR64
                            ? arg->v.ptr
                            : reinterpret_cast<void *>((uintptr_t)arg->v.ptr32);
         BuildSpecText(specText, sizeof specText, spec, "", 'p', TRUE);
         length = EngineText(f, &text, specText, pointer);
         break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
         arg = ConversionArgument(f, spec);
         // The argument holds a 64-bit double, and the directive is rebuilt without a length
         // modifier, so the LEN_LLONG class is refused.
         if (arg == NULL || arg->type != MSGFMT_ARG_FLOAT64 || LengthOf(spec) == LEN_LLONG) {
            f->failed = TRUE;
            return;
         }
         // Works on a copy, because the parsed conversion is const here.
         Spec floating = *spec;
         if (std::isnan(arg->v.float64)) {
            floating.conversion.sign = '\0'; /* NaN never shows a sign */
         }
         BuildSpecText(specText, sizeof specText, &floating, "", spec->conversion.conversion, TRUE);
         length = EngineText(f, &text, specText, arg->v.float64);
         break;
      }
      // Fails the whole call, so nothing is ever stored through an argument.
      case 'n':
         f->failed = TRUE;
         return;
      // No argument is taken, so next does not move.
      default:
         /* Not a conversion: the engine prints its character with the field rules. */
         BuildSpecText(specText, sizeof specText, spec, "", spec->conversion.conversion, FALSE);
         length = EngineText(f, &text, specText);
         break;
   }
   // A negative length needs no handling, as EngineText has already set failed.
   if (length >= 0) {
      AddPiece(f, text, (size_t)length);
   }
}

/* Integers: the kinds each length class accepts, widened to 64 bits for the engine. */
void
FormatInteger(Formatter *f, const Spec *spec, const MsgFmtArg *arg)
{
   char conversion = spec->conversion.conversion;
   Bool isSigned = conversion == 'd' || conversion == 'i' || conversion == 'D';
   // The long forms take either integer kind: a 64-bit argument in full, or a 32-bit one widened.
   Bool longForm = conversion == 'D' || conversion == 'O' || conversion == 'U';
   uint64_t value = 0;

   switch (LengthOf(spec)) {
      case LEN_LLONG:
      case LEN_INTMAX:
         // These two classes insist on a 64-bit argument; a 32-bit one is an error, not widened.
         if (arg->type != MSGFMT_ARG_INT64) {
            f->failed = TRUE;
            return;
         }
         value = arg->v.unsigned64;
         break;
      case LEN_LONG:
      case LEN_SIZE:
      case LEN_PTRDIFF:
         longForm = TRUE;
         break;
      default:
         break;
   }
   if (LengthOf(spec) != LEN_LLONG && LengthOf(spec) != LEN_INTMAX) {
      // A 64-bit argument is accepted only for a long form; given to a plain "%d" it fails the
      // call and is not cut down.
      if (longForm && arg->type == MSGFMT_ARG_INT64) {
         value = arg->v.unsigned64;
      } else if (arg->type != MSGFMT_ARG_INT32) {
         f->failed = TRUE;
         return;
      } else if (LengthOf(spec) == LEN_CHAR && !longForm) {
         // Narrowing happens here because the engine is always handed an "ll" value. For "%hhd",
         // 300 becomes 44; for "%hhu", -1 becomes 255.
         value = isSigned ? (uint64_t)(int64_t)(int8_t)arg->v.signed32 : (uint8_t)arg->v.unsigned32;
      } else if (LengthOf(spec) == LEN_SHORT && !longForm) {
         value =
            isSigned ? (uint64_t)(int64_t)(int16_t)arg->v.signed32 : (uint16_t)arg->v.unsigned32;
      } else {
         // Sign or zero extension keeps the 32-bit meaning: -1 prints as -1 with 'd' and as
         // 4294967295 with 'u'.
         value = isSigned ? (uint64_t)(int64_t)arg->v.signed32 : arg->v.unsigned32;
      }
   }

   // The capital forms only meant "long", which the "ll" now says, so they become plain letters.
   // 'X' stays as it is, since its case affects the digits.
   char lower = conversion == 'D'   ? 'd'
                : conversion == 'O' ? 'o'
                : conversion == 'U' ? 'u'
                                    : conversion;
   char specText[64];
   const char *text;
   BuildSpecText(specText, sizeof specText, spec, "ll", lower, TRUE);
   int length = EngineText(f, &text, specText, (long long)value);
   if (length >= 0) {
      AddPiece(f, text, (size_t)length);
   }
}

/*
 * A narrow string: its replacement text when set, else the string without
 * its message marker; a precision cuts bytes without regard to characters.
 */
void
FormatNarrowString(Formatter *f, const Spec *spec, const MsgFmtArg *arg)
{
   if (arg->type != MSGFMT_ARG_STRING8 && arg->type != MSGFMT_ARG_ERRNO) {
      f->failed = TRUE;
      return;
   }
   const char *source = arg->p.localString != NULL ? arg->p.localString : arg->v.string8;
   // Only the original string is stripped of its marker; replacement text is used as it stands.
   if (source != NULL && arg->p.localString == NULL) {
      source = MsgList_StripId(source);
   }
   char *cut = NULL;
   // With a NULL string there is nothing to cut here, so the precision is left to the engine.
   Bool withPrecision = source == NULL;
   if (source != NULL && spec->conversion.precision >= 0) {
      // For "%.3s" and "abcdef" the length is 3 and the next byte is 'd', so "abc" is copied. For
      // "%.9s" and "abc" the terminator is reached first and no copy is made.
      size_t length = strnlen(source, (size_t)spec->conversion.precision);
      if (source[length] != '\0') {
         cut = strndup(source, length);
         if (cut == NULL) {
            f->failed = TRUE;
            return;
         }
         source = cut;
      }
   }
   char specText[64];
   const char *text;
   // For a real string the precision has already been applied, so the directive carries only flags
   // and width.
   BuildSpecText(specText, sizeof specText, spec, "", 's', withPrecision);
   int length = EngineText(f, &text, specText, source);
   if (length >= 0) {
      AddPiece(f, text, (size_t)length);
      Flush(f); /* before the cut copy goes */
   }
   free(cut);
}

/* The engine's text of one conversion, in the piece buffer or a heap copy; -1 on failure. */
int
EngineText(Formatter *f, const char **text, const char *specText, ...)
{
   va_list arguments;
   char *out = f->piece;

   va_start(arguments, specText);
   // First try, in the fixed piece buffer. The locale values are those read once at the start, so
   // all conversions of a call agree.
   int length = BsdVsnprintfCore(&out, f->grouping, f->thousandsSeparator, f->decimalPoint,
                                 sizeof f->piece, specText, arguments);
   va_end(arguments);
   // A length of 255 fits; 256 leaves no room for the terminator and needs the heap.
   if (length >= 0 && (size_t)length >= sizeof f->piece) {
      // The older heap text can go because the main loop flushed it after its conversion. The
      // pointer must then be NULL, which asks the core to allocate.
      free(f->heapPiece);
      f->heapPiece = NULL;
      // The first pass consumed the arguments, so the list is started afresh.
      va_start(arguments, specText);
      length = BsdVsnprintfCore(&f->heapPiece, f->grouping, f->thousandsSeparator, f->decimalPoint,
                                0, specText, arguments);
      va_end(arguments);
      out = f->heapPiece;
   }
   if (length < 0) {
      f->failed = TRUE;
      return -1;
   }
   *text = out;
   return length;
}

void
BuildSpecText(char *out, size_t size, const Spec *spec, const char *length, char conversion,
              Bool withPrecision)
{
   // At most five flags and a terminator are stored.
   char flags[8];
   int n = 0;

   if ((spec->conversion.flags & BsdEngine::FLAG_ALT)) {
      flags[n++] = '#';
   }
   if ((spec->conversion.flags & BsdEngine::FLAG_LEFT)) {
      flags[n++] = '-';
   }
   if ((spec->conversion.flags & BsdEngine::FLAG_ZEROPAD)) {
      flags[n++] = '0';
   }
   if ((spec->conversion.flags & BsdEngine::FLAG_GROUPING)) {
      flags[n++] = '\'';
   }
   if (spec->conversion.sign != '\0') {
      flags[n++] = spec->conversion.sign;
   }
   flags[n] = '\0';
   char width[16] = "";
   char precision[16] = "";
   // A width of 0 is left out, as a '0' there would read as the zero-padding flag.
   if (spec->conversion.width > 0) {
      Str_Sprintf(width, sizeof width, "%d", spec->conversion.width);
   }
   // A negative precision means none was given; 0 is kept and written as ".0", which is a
   // different request.
   if (withPrecision && spec->conversion.precision >= 0) {
      Str_Sprintf(precision, sizeof precision, ".%d", spec->conversion.precision);
   }
   // Left alignment, width 8, precision 3, "ll" and 'd' give "%-8.3lld".
   Str_Sprintf(out, size, "%%%s%s%s%s%c", flags, width, precision, length, conversion);
}

void
AddPiece(Formatter *f, const char *data, size_t length)
{
   if (length == 0 || f->failed) {
      return;
   }
   // Compared by subtraction so that the sum cannot overflow before it is tested.
   if (length > (size_t)(INT_MAX - f->count)) {
      f->failed = TRUE;
      return;
   }
   f->count += (int)length;
   f->batch.pieces[f->batch.count++] = BsdFmtPiece{data, length};
   f->batch.total += length;
   // The next call writes at pieces[count], so a full batch has to be emptied before returning.
   if (f->batch.count == kBsdFmtBatchPieces) {
      Flush(f);
   }
}

void
Flush(Formatter *f)
{
   if (BsdFmtFlush(&f->output, &f->batch) != 0) {
      f->failed = TRUE;
   }
}

} // namespace
