/*
 * Splitting message formats and gathering their arguments. MsgFmt_Scan walks
 * a printf-style format once and hands literal runs and specifiers to
 * callbacks; MsgFmt_GetArgs uses it to learn the kind of every argument
 * position, then reads the va_list in position order into an array that owns
 * copies of its strings, on the heap or inside a caller's buffer. The array
 * can be copied, freed and turned into a position-independent block. The
 * formatter that reads such arrays is msgfmtFormat.cpp.
 */
#include "lib/public/msgfmt.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "lib/public/csVerify.h"
#include "lib/public/err.h"
#include "lib/public/str.h"

namespace {

// The letters that end a specifier. KindOfConversion needs a case for each of them, since its
// default is NOT_REACHED.
constexpr char kConversionLetters[] = "ACEFGSXacdefginopsux";
// What may stand between the '%' and the conversion letter. There is no '*', so "%*d" is an error
// and a width or precision cannot come from the arguments.
constexpr char kSpecifierCharacters[] = " #'+-ILZhjlqtz.0123456789";

/* Where MsgFmt_Scan is in a format, and what it has handed on so far. */
struct FormatScan {
   MsgFmt_LitFunc *literal; // NULL: literal runs are not wanted
   MsgFmt_SpecFunc *specifier;
   void *clientData;
   enum { TEXT, PERCENT, POSITION, SPEC } state;
   const char *literalStart;
   const char *percent;       // the '%' of the current specifier
   const char *positionStart; // after the '%'
   const char *positionEnd;   // the '$', NULL while there is none
   const char *typeStart;     // after the '$', or after the '%'
   int sequence;              // specifiers so far: the position of a non-positional one
   int positional;            // -1 until the first specifier decides
};

/* The texts of one specifier, for the error texts of MsgFmtGetArg1. */
struct SpecText {
   const char *position;
   unsigned positionLength;
   const char *type;
   unsigned typeLength;
};

// Shared by the two passes of MsgFmt_GetArgs: the scan sizes args and records the kinds, then
// GatherValues fills in the values. With a caller's buffer the records lie at bufferStart and the
// strings follow them; on the heap the three buffer pointers stay NULL.
struct GatherState {
   MsgFmtArg *args;
   int count;    // highest position so far
   int capacity; // records
   char *error;
   char *bufferStart; // NULL on the heap
   char *bufferNext;
   char *bufferEnd;
};

} // namespace

static int ScanCharacter(FormatScan *scan, const char *p);
static int ScanSpecifierCharacter(FormatScan *scan, const char *p);
static int ScanEndOfSpecifier(FormatScan *scan, const char *conversion);
static int ScanPassLiteral(FormatScan *scan, const char *end);
static int SplitPosition(const char *position, unsigned positionLength, int *positionOut);
static int FlagOf(char c);
static Bool SplitDecimal(const char **p, const char *end, int *value);
static const char *SplitLengthLetter(const char *p, const char *end, char *lengthLetter);
static int MsgFmtGetArg1(void *clientData, const char *position, unsigned positionLength,
                         const char *type, unsigned typeLength);
static int KindOfConversion(GatherState *state, char conversion, char lengthLetter,
                            const SpecText *text, uint32_t *kind);
static int StoreKind(GatherState *state, int position, uint32_t kind, int precision,
                     const SpecText *text);
static Bool GrowArray(GatherState *state, int position);
static Bool GatherValues(GatherState *state, va_list arguments);
static Bool GatherString8(GatherState *state, MsgFmtArg *arg, const char *string);
static Bool GatherString32(GatherState *state, MsgFmtArg *arg, const wchar_t *string);
static void *GatherAlloc(GatherState *state, size_t size);
static void MsgFmtSetError(GatherState *state, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
static void FreeStrings(MsgFmtArg *args, int count);
static Bool IsConversionLetter(char c);
static Bool IsStringKind(uint32_t kind);

// Returns 0 or more on success, -2 for a malformed format, or the negative result of a callback,
// which stops the scan at once. "a %s" hands on the literal "a ", the specifier "s" at position
// "1", and an empty last literal.
int
MsgFmt_Scan(MsgFmt_LitFunc *literal, MsgFmt_SpecFunc *specifier, void *clientData,
            const char *format)
{
   FormatScan scan{};

   scan.literal = literal;
   scan.specifier = specifier;
   scan.clientData = clientData;
   scan.state = FormatScan::TEXT;
   scan.literalStart = format;
   scan.positional = -1;
   for (const char *p = format; *p != '\0'; p++) {
      int result = ScanCharacter(&scan, p);

      if (result < 0) {
         return result;
      }
   }
   // The format ended inside a specifier, as in "100%" or "%5".
   if (scan.state != FormatScan::TEXT) {
      return -2;
   }
   // The text after the last specifier, possibly empty.
   return ScanPassLiteral(&scan, scan.literalStart + strlen(scan.literalStart));
}

/* One character of the format: 0 to go on, or the scan's negative result. */
static int
ScanCharacter(FormatScan *scan, const char *p)
{
   char c = *p;

   switch (scan->state) {
      case FormatScan::TEXT:
         if (c == '%') {
            scan->percent = p;
            scan->state = FormatScan::PERCENT;
         }
         return 0;
      case FormatScan::PERCENT:
         if (c == '%') {
            /* "%%": the text before the first '%' goes out, the second starts the next run. */
            int result = ScanPassLiteral(scan, scan->percent);

            scan->literalStart = p;
            scan->state = FormatScan::TEXT;
            return result;
         }
         // Until a '$' turns up, the text after the '%' counts as type text. In "%5d" the 5 first
         // looks like a position; the 'd' shows that it was a width, and the type text is "5d". In
         // "%2$s" the position is "2" and the type "s".
         scan->positionStart = p;
         scan->positionEnd = NULL;
         scan->typeStart = p;
         if (c >= '1' && c <= '9') {
            scan->state = FormatScan::POSITION;
            return 0;
         }
         scan->state = FormatScan::SPEC;
         // The current character still has to be examined, as it may be the conversion letter
         // itself, as in "%d".
         break;
      case FormatScan::POSITION:
         if (c >= '0' && c <= '9') {
            return 0;
         }
         if (c == '$') {
            scan->positionEnd = p;
            scan->typeStart = p + 1;
            scan->state = FormatScan::SPEC;
            return 0;
         }
         /* The digits were a width: they belong to the type text. */
         scan->state = FormatScan::SPEC;
         break;
      case FormatScan::SPEC:
         break;
   }
   return ScanSpecifierCharacter(scan, p);
}

/* A character inside a specifier: a conversion letter ends it; anything unknown is -2. */
static int
ScanSpecifierCharacter(FormatScan *scan, const char *p)
{
   if (IsConversionLetter(*p)) {
      return ScanEndOfSpecifier(scan, p);
   }
   return strchr(kSpecifierCharacters, *p) == NULL ? -2 : 0;
}

/*
 * Hands the text before the '%' and the specifier to the callbacks. The first
 * specifier decides whether the format is positional; one of the other sort
 * is -2.
 */
static int
ScanEndOfSpecifier(FormatScan *scan, const char *conversion)
{
   Bool isPositional = scan->positionEnd != NULL;
   // Room for a decimal int. The text lives in this frame, so a callback must not keep the
   // position pointer after it returns.
   char number[16];
   const char *positionText = scan->positionStart;
   unsigned positionLength;
   int result;

   if (scan->positional == -1) {
      scan->positional = isPositional;
   } else if (scan->positional != isPositional) {
      return -2;
   }
   if (isPositional) {
      positionLength = (unsigned)(scan->positionEnd - scan->positionStart);
   } else {
      positionLength = (unsigned)Str_Sprintf(number, sizeof number, "%d", ++scan->sequence);
      positionText = number;
   }
   // The literal goes out before the specifier, so the callbacks see the pieces in the order of
   // the format.
   if ((result = ScanPassLiteral(scan, scan->percent)) < 0) {
      return result;
   }
   // The type text includes the conversion letter, hence the + 1.
   result = scan->specifier(scan->clientData, positionText, positionLength, scan->typeStart,
                            (unsigned)(conversion + 1 - scan->typeStart));
   if (result < 0) {
      return result;
   }
   scan->literalStart = conversion + 1;
   scan->state = FormatScan::TEXT;
   return 0;
}

/* The literal run up to end, when literal runs are wanted (also when empty); 0 or its error. */
static int
ScanPassLiteral(FormatScan *scan, const char *end)
{
   if (scan->literal == NULL) {
      return 0;
   }
   int result =
      scan->literal(scan->clientData, scan->literalStart, (int)(end - scan->literalStart));
   return result < 0 ? result : 0;
}

// Reads formats with numbered inserts, "%1" or "%1!type!", and needs both callbacks. "%1!d! of %2"
// gives position "1" with type "d", the literal " of ", and position "2" with type "s", with an
// empty literal before and after. Results are those of MsgFmt_Scan: -2 for a malformed format, or
// a callback's negative value.
int
MsgFmt_ParseWinStyle(MsgFmt_LitFunc *literal, MsgFmt_SpecFunc *specifier, void *clientData,
                     const char *format)
{
   const char *p = format;
   const char *literalStart = format;
   int result;

   while (*p != '\0') {
      if (*p != '%') {
         p++;
         continue;
      }
      char next = p[1];
      if (next == '\0') {
         return -2;
      }
      // The sequences %n and %0 are not supported here, and a format must not contain them.
      VERIFY(next != 'n' && next != '0');
      if (next < '1' || next > '9') {
         /* The '%' is dropped, the character after it stays text. */
         if ((result = literal(clientData, literalStart, (int)(p - literalStart))) < 0) {
            return result;
         }
         literalStart = p + 1;
         // Steps over the following character too, so that the second '%' of "%%1" does not start
         // an insert: that text comes out as "%1".
         p += 2;
         continue;
      }
      if ((result = literal(clientData, literalStart, (int)(p - literalStart))) < 0) {
         return result;
      }
      const char *number = p + 1;
      const char *q = number;
      while (*q >= '0' && *q <= '9') {
         q++;
      }
      unsigned numberLength = (unsigned)(q - number);
      if (*q == '!') {
         const char *type = q + 1;
         const char *typeEnd = strchr(type, '!');
         if (typeEnd == NULL) {
            return -2;
         }
         result = specifier(clientData, number, numberLength, type, (unsigned)(typeEnd - type));
         p = typeEnd + 1;
      } else {
         // An insert without a type between '!' signs is a string.
         result = specifier(clientData, number, numberLength, "s", 1);
         p = q;
      }
      if (result < 0) {
         return result;
      }
      literalStart = p;
   }
   return literal(clientData, literalStart, (int)(p - literalStart));
}

// Takes the texts a scan hands to its specifier callback apart. Type "-08.3lld" gives the minus
// and zero flags, width 8, precision 3, length letter 'L' and conversion 'd'. An absent width or
// precision is -1. Returns 0, or -2 for a bad text, in which case some outputs may be unset.
int
MsgFmt_SplitSpec(const char *position, unsigned positionLength, const char *type,
                 unsigned typeLength, int *positionOut, int *flags, int *width, int *precision,
                 char *lengthLetter, char *conversion)
{
   const char *p = type;
   const char *end = type + typeLength;
   int status = SplitPosition(position, positionLength, positionOut);

   if (status < 0) {
      return status;
   }
   *flags = 0;
   // Takes leading zeros as flags, so a width cannot begin with 0 below.
   for (; p < end && FlagOf(*p) != 0; p++) {
      *flags |= FlagOf(*p);
   }
   *width = -1;
   if (p < end && *p >= '1' && *p <= '9' && !SplitDecimal(&p, end, width)) {
      return -2;
   }
   *precision = -1;
   if (p < end && *p == '.') {
      p++;
      // A '.' without digits is precision 0, which differs from the -1 of no precision at all.
      if (!SplitDecimal(&p, end, precision)) {
         return -2;
      }
   }
   p = SplitLengthLetter(p, end, lengthLetter);
   // Exactly one character may be left, the conversion letter. This rejects parts in the wrong
   // order, which the scan lets through because it checks single characters.
   if (end - p != 1 || !IsConversionLetter(*p)) {
      return -2;
   }
   *conversion = *p;
   return 0;
}

/* Digits only, above 0 and below 2^31; an overflowing value sets the position to -1. */
static int
SplitPosition(const char *position, unsigned positionLength, int *positionOut)
{
   long long value = 0;

   if (positionLength == 0) {
      return -2;
   }
   for (unsigned i = 0; i < positionLength; i++) {
      if (position[i] < '0' || position[i] > '9') {
         return -2;
      }
      value = value * 10 + (position[i] - '0');
      // Checked after each digit, so value stays far below the limit of long long however many
      // digits follow.
      if (value > INT_MAX) {
         *positionOut = -1;
         return -2;
      }
   }
   if (value == 0) {
      return -2;
   }
   *positionOut = (int)value;
   return 0;
}

static int
FlagOf(char c)
{
   return c == '#'    ? MSGFMT_FLAG_ALT
          : c == '0'  ? MSGFMT_FLAG_ZERO
          : c == '-'  ? MSGFMT_FLAG_MINUS
          : c == ' '  ? MSGFMT_FLAG_SPACE
          : c == '+'  ? MSGFMT_FLAG_PLUS
          : c == '\'' ? MSGFMT_FLAG_QUOTE
                      : 0;
}

/* The digits at *p (none is 0) into value, *p moved past them; FALSE from 2^31 up. */
static Bool
SplitDecimal(const char **p, const char *end, int *value)
{
   long long number = 0;
   const char *q = *p;

   for (; q < end && *q >= '0' && *q <= '9'; q++) {
      number = number * 10 + (*q - '0');
      // Tested digit by digit, which keeps number within long long; on failure neither *p nor
      // *value is changed.
      if (number > INT_MAX) {
         return FALSE;
      }
   }
   *p = q;
   *value = (int)number;
   return TRUE;
}

/* The length letter at p in its one-letter form (0 for none); returns what follows it. */
static const char *
SplitLengthLetter(const char *p, const char *end, char *lengthLetter)
{
   size_t left = (size_t)(end - p);

   *lengthLetter = 0;
   if (left >= 3 && p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      *lengthLetter = 'L';
      return p + 3;
   }
   // "I32" is the default size, so it is skipped and the length letter stays 0.
   if (left >= 3 && p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      return p + 3;
   }
   if (left >= 1 && p[0] == 'I') {
      *lengthLetter = 'z';
      return p + 1;
   }
   if (left >= 2 && p[0] == 'l' && p[1] == 'l') {
      *lengthLetter = 'L';
      return p + 2;
   }
   if (left >= 2 && p[0] == 'h' && p[1] == 'h') {
      *lengthLetter = 'H';
      return p + 2;
   }
   if (left >= 1 && strchr("hlLjtzZq", p[0]) != NULL) {
      *lengthLetter = p[0] == 'Z' ? 'z' : p[0] == 'q' ? 'L' : p[0];
      return p + 1;
   }
   return p;
}

// Two passes are needed because a positional format may name its arguments out of order, while a
// va_list can be read only in order and with known types. For "%2$s %1$d" the scan learns string
// for position 2 and int for position 1; the int is then read first. On success *error is NULL and
// *bufferSize holds the bytes used, 0 on the heap.
Bool
MsgFmt_GetArgs(const char *format, va_list arguments, MsgFmtArg **args, int *count, char **error,
               char *buffer, size_t *bufferSize)
{
   GatherState state{};

   VERIFY(error != NULL);
   if (buffer != NULL) {
      VERIFY(bufferSize != NULL);
      state.bufferStart = buffer;
      state.bufferNext = buffer;
      state.bufferEnd = buffer + *bufferSize;
      // The records start at the buffer's first byte, so the caller's buffer must be aligned for
      // MsgFmtArg.
      state.args = reinterpret_cast<MsgFmtArg *>(buffer);
   }

   int result = MsgFmt_Scan(NULL, MsgFmtGetArg1, &state, format);
   if (result < 0) {
      // A text set by the callback names the specifier at fault and is kept. This one covers
      // errors that the scan found by itself.
      if (state.error == NULL) {
         if (result == -2) {
            MsgFmtSetError(&state, "MsgFmt_GetArgs: error in format string");
         } else if (result == -1) {
            MsgFmtSetError(&state, "MsgFmt_GetArgs: out of memory");
         } else {
            MsgFmtSetError(&state, "MsgFmt_GetArgs: error %d", result);
         }
      }
      *error = state.error;
      return FALSE;
   }
   if (buffer != NULL) {
      // The number of records is final only after the scan, so the string area can start here and
      // no earlier.
      state.bufferNext = buffer + (size_t)state.count * sizeof(MsgFmtArg);
   }
   if (!GatherValues(&state, arguments)) {
      *error = state.error;
      return FALSE;
   }

   if (args != NULL) {
      *args = state.args;
   } else {
      // Without args the call just checks the format and the arguments; nobody would own the heap
      // array, so it is freed, and the count reported is 0.
      if (buffer == NULL) {
         MsgFmt_FreeArgs(state.args, state.count);
      }
      state.count = 0;
   }
   if (count != NULL) {
      *count = state.count;
   }
   if (bufferSize != NULL) {
      *bufferSize = buffer == NULL ? 0 : (size_t)(state.bufferNext - buffer);
   }
   *error = NULL;
   return TRUE;
}

Bool
MsgFmt_GetArgsBasic(const char *format, va_list arguments, MsgFmtArg **args, int *count,
                    char **error)
{
   return MsgFmt_GetArgs(format, arguments, args, count, error, NULL, NULL);
}

// For arrays made on the heap, by MsgFmt_GetArgs without a buffer or by MsgFmt_CopyArgs. An array
// in a caller's buffer must not come here, as its strings are not separate allocations.
void
MsgFmt_FreeArgs(MsgFmtArg *args, int count)
{
   FreeStrings(args, count);
   free(args);
}

// A deep copy on the heap, to be freed with MsgFmt_FreeArgs, or NULL when memory runs out. The
// source may lie in a buffer, but its strings must be pointers, not offsets.
MsgFmtArg *
MsgFmt_CopyArgs(const MsgFmtArg *args, int count)
{
   MsgFmtArg *copy = static_cast<MsgFmtArg *>(malloc((size_t)count * sizeof *copy));

   if (copy == NULL) {
      return NULL;
   }
   // After this the string pointers are still those of the source, until the loop replaces them
   // one by one.
   memcpy(copy, args, (size_t)count * sizeof *copy);
   for (int i = 0; i < count; i++) {
      switch (copy[i].type) {
         case MSGFMT_ARG_STRING8:
         // An error argument carries its text in string8 as well.
         case MSGFMT_ARG_ERRNO:
            if (args[i].v.string8 != NULL) {
               copy[i].v.string8 = strdup(args[i].v.string8);
               if (copy[i].v.string8 == NULL) {
                  // Frees the strings before i, which are the copy's own; later records still
                  // point to strings of the source.
                  FreeStrings(copy, i);
                  free(copy);
                  return NULL;
               }
            }
            break;
         case MSGFMT_ARG_STRING16:
         case MSGFMT_ARG_STRING32:
            NOT_IMPLEMENTED();
         default:
            break;
      }
   }
   return copy;
}

// Makes an array gathered into a buffer independent of its address: a string that starts 100 bytes
// after args becomes offset 100. Offset 0 can stand for NULL because the first record lies there.
// Strings must be in the same block as the records, within 32 bits of its start.
void
MsgFmt_ArgsToOffsets(MsgFmtArg *args, int count)
{
   for (int i = 0; i < count; i++) {
      if (IsStringKind(args[i].type)) {
         char *string = args[i].v.string8;
         // The 64-bit write also clears the upper half of the former pointer.
         args[i].v.unsigned64 =
            string == NULL ? 0 : (uint32_t)(string - reinterpret_cast<char *>(args));
      }
   }
}

// Finds the string of one record in a block with offsets, without changing the block. Returns 0
// with NULL for a NULL string, and -1 for a bad index, a record that is no string, or an offset
// that does not lead to a terminated string inside the block.
int
MsgFmt_OffsetToString(const MsgFmtArg *args, int count, int index, const char *blockEnd,
                      const char **string)
{
   const char *block = reinterpret_cast<const char *>(args);
   const char *stringArea = reinterpret_cast<const char *>(args + count);

   *string = NULL;
   if (index < 0 || index >= count || !IsStringKind(args[index].type)) {
      return -1;
   }
   uint32_t offset = args[index].v.offset;
   if (offset == 0) {
      return 0;
   }
   // With records that end at byte 64 and a block of 100 bytes, offsets 64 to 99 pass. A smaller
   // one would point into the records.
   if (blockEnd < stringArea || offset < (size_t)(stringArea - block) ||
       offset >= (size_t)(blockEnd - block)) {
      return -1;
   }
   const char *candidate = block + offset;
   // The terminator must lie before blockEnd, or a reader of the string would run out of the
   // block.
   if (memchr(candidate, '\0', (size_t)(blockEnd - candidate)) == NULL) {
      return -1;
   }
   *string = candidate;
   return 0;
}

// The reverse of MsgFmt_ArgsToOffsets, in place, and to be run once per block, since afterwards
// the records hold pointers.
int
MsgFmt_OffsetsToArgs(MsgFmtArg *args, int count, const char *blockEnd)
{
   int result = 0;

   for (int i = 0; i < count; i++) {
      if (!IsStringKind(args[i].type)) {
         continue;
      }
      const char *string;
      if (MsgFmt_OffsetToString(args, count, i, blockEnd, &string) < 0) {
         // The loop goes on after a bad offset: that string becomes NULL, and no record is left
         // with an offset that could be taken for a pointer.
         result = -1;
      }
      args[i].v.string8 = const_cast<char *>(string);
   }
   return result;
}

/* The specifier callback of MsgFmt_GetArgs: the kind of one position. */
static int
MsgFmtGetArg1(void *clientData, const char *position, unsigned positionLength, const char *type,
              unsigned typeLength)
{
   GatherState *state = static_cast<GatherState *>(clientData);
   const SpecText text = {position, positionLength, type, typeLength};
   int pos, flags, width, precision;
   char lengthLetter, conversion;
   uint32_t kind;

   int status = MsgFmt_SplitSpec(position, positionLength, type, typeLength, &pos, &flags, &width,
                                 &precision, &lengthLetter, &conversion);
   if (status < 0) {
      // Setting an error also drops the array, so the callback has to return a negative result at
      // once to stop the scan.
      MsgFmtSetError(state, "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", type \"%.*s\"",
                     status, (int)positionLength, position, (int)typeLength, type);
      return status;
   }
   // Positions may come in any order. If "%3$d" comes first, count goes from 0 to 3 and the
   // records of 1 and 2 are cleared as well; should no specifier name them later, GatherValues
   // reports the gap.
   if (pos > state->count) {
      if (pos > state->capacity && !GrowArray(state, pos)) {
         MsgFmtSetError(state, "MsgFmtGetArg1: out of memory at arg %d", pos);
         return -1;
      }
      memset(state->args + state->count, 0, (size_t)(pos - state->count) * sizeof(MsgFmtArg));
      state->count = pos;
   }
   if ((status = KindOfConversion(state, conversion, lengthLetter, &text, &kind)) < 0) {
      return status;
   }
   return StoreKind(state, pos, kind, precision, &text);
}

/* The argument kind a conversion letter and length letter read; -2 for those refused. */
static int
KindOfConversion(GatherState *state, char conversion, char lengthLetter, const SpecText *text,
                 uint32_t *kind)
{
   // The length letters that make an integer 64 bits wide and a string one of wide characters. 't'
   // and 'z' widen integers too, but have no such effect on strings.
   Bool wide = lengthLetter == 'L' || lengthLetter == 'j' || lengthLetter == 'l';

   switch (conversion) {
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
         // A plain 'l' passes, since "%lf" reads a double just as "%f" does. Other sizes of
         // floating point are refused because GatherValues reads a double.
         if (lengthLetter == 'L' || lengthLetter == 'j') {
            MsgFmtSetError(state,
                           "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"",
                           lengthLetter, conversion, (int)text->positionLength, text->position,
                           (int)text->typeLength, text->type);
            return -2;
         }
         *kind = MSGFMT_ARG_FLOAT64;
         return 0;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
         *kind = wide || lengthLetter == 't' || lengthLetter == 'z' ? MSGFMT_ARG_INT64
                                                                    : MSGFMT_ARG_INT32;
         return 0;
      case 'c':
      case 'C':
         *kind = MSGFMT_ARG_INT32;
         return 0;
      case 'p':
         *kind = MSGFMT_ARG_PTR64;
         return 0;
      case 's':
         *kind = wide ? MSGFMT_ARG_STRING32 : MSGFMT_ARG_STRING8;
         return 0;
      case 'S':
         *kind = MSGFMT_ARG_STRING32;
         return 0;
      case 'n':
         MsgFmtSetError(state, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"",
                        (int)text->positionLength, text->position, (int)text->typeLength,
                        text->type);
         return -2;
      default:
         // MsgFmt_SplitSpec has already refused other letters.
         NOT_REACHED();
   }
}

/* Records the kind of a position; a position named before with another kind is -2. */
static int
StoreKind(GatherState *state, int position, uint32_t kind, int precision, const SpecText *text)
{
   // Positions count from 1, records from 0. "%1$s %1$s" is accepted and read once from the
   // va_list, while "%1$s %1$d" is an error, as one argument cannot be read as two kinds.
   MsgFmtArg *arg = &state->args[position - 1];

   if (arg->type != MSGFMT_ARG_INVALID && arg->type != kind) {
      MsgFmtSetError(state,
                     "MsgFmtGetArg1: incompatible specifiers for argument %d, old type %d, new "
                     "type %d, pos \"%.*s\", type \"%.*s\"",
                     position, (int)arg->type, (int)kind, (int)text->positionLength, text->position,
                     (int)text->typeLength, text->type);
      return -2;
   }
   arg->type = kind;
   if (IsStringKind(kind)) {
      // Kept for GatherValues, which must not read a string beyond its precision: "%.3s" may be
      // given 3 characters without a terminator.
      arg->p.precision = precision;
   }
   return 0;
}

/* Room for position records: on the heap max(4, capacity + position), in a buffer exactly. */
static Bool
GrowArray(GatherState *state, int position)
{
   if (state->bufferStart != NULL) {
      // The records already lie in the buffer, so growing is just a check that they fit.
      if ((size_t)position * sizeof(MsgFmtArg) > (size_t)(state->bufferEnd - state->bufferStart)) {
         return FALSE;
      }
      state->capacity = position;
      return TRUE;
   }
   // Adding the old capacity saves reallocations: position 1 gives room for 4 records, and
   // position 5 then gives 4 + 5 = 9.
   int capacity = state->capacity + position < 4 ? 4 : state->capacity + position;
   void *grown = realloc(state->args, (size_t)capacity * sizeof(MsgFmtArg));
   // The old array survives a failed realloc and stays in state->args, where MsgFmtSetError frees
   // it.
   if (grown == NULL) {
      return FALSE;
   }
   state->args = static_cast<MsgFmtArg *>(grown);
   state->capacity = capacity;
   return TRUE;
}

/* Reads every position in order by its kind; strings are copied. */
static Bool
GatherValues(GatherState *state, va_list arguments)
{
   for (int i = 0; i < state->count; i++) {
      MsgFmtArg *arg = &state->args[i];

      switch (arg->type) {
         case MSGFMT_ARG_INVALID:
            // A position without a kind has an unknown size, so neither it nor the arguments after
            // it can be read. "%2$d" alone ends here with position 1.
            MsgFmtSetError(state, "MsgFmt_GetArgs: gap in arguments at position %d", i + 1);
            return FALSE;
         case MSGFMT_ARG_INT32:
         case MSGFMT_ARG_PTR32:
            // The 32-bit value fills just part of the union; clearing it first leaves no stale
            // bytes.
            arg->v.unsigned64 = 0;
            arg->v.signed32 = va_arg(arguments, int32_t);
            break;
         case MSGFMT_ARG_INT64:
            arg->v.signed64 = va_arg(arguments, int64_t);
            break;
         case MSGFMT_ARG_PTR64:
            arg->v.ptr = va_arg(arguments, void *);
            break;
         case MSGFMT_ARG_FLOAT64:
            arg->v.float64 = va_arg(arguments, double);
            break;
         case MSGFMT_ARG_STRING8:
            if (!GatherString8(state, arg, va_arg(arguments, const char *))) {
               return FALSE;
            }
            break;
         case MSGFMT_ARG_STRING16:
         case MSGFMT_ARG_STRING32:
            if (!GatherString32(state, arg, va_arg(arguments, const wchar_t *))) {
               return FALSE;
            }
            break;
         default:
            NOT_REACHED();
      }
      // Comes after the value is gathered, because the string readers take their precision from
      // the same member p.
      arg->p.localString = NULL;
   }
   return TRUE;
}

/*
 * A copy of the string, cut at the position's precision; an error text of
 * this system makes the argument an error argument.
 */
static Bool
GatherString8(GatherState *state, MsgFmtArg *arg, const char *string)
{
   int precision = arg->p.precision;

   // Set before anything can fail: the error path frees string8 of string records, and NULL is
   // harmless there.
   arg->v.string8 = NULL;
   if (string == NULL) {
      return TRUE;
   }
   // strnlen does not look beyond the precision, so a string without a terminator can be measured.
   // "abcdef" with precision 3 gives length 3 and a copy of 4 bytes.
   size_t length = precision < 0 ? strlen(string) : strnlen(string, (size_t)precision);
   char *copy = static_cast<char *>(GatherAlloc(state, length + 1));
   if (copy == NULL) {
      MsgFmtSetError(state, "MsgFmt_GetArgs: out of memory");
      return FALSE;
   }
   memcpy(copy, string, length);
   copy[length] = '\0';
   arg->v.string8 = copy;
   // Looks up the caller's string rather than the copy, which the precision may have cut short.
   int number = Err_StringToErrno(string);
   if (number != -1) {
      arg->type = MSGFMT_ARG_ERRNO;
      arg->e.platform = MSGFMT_ERROR_POSIX;
      arg->e.number = number;
   }
   return TRUE;
}

/* A copy of the wide string in whole wide characters, cut at the position's precision. */
static Bool
GatherString32(GatherState *state, MsgFmtArg *arg, const wchar_t *string)
{
   int precision = arg->p.precision;

   arg->v.string32 = NULL;
   if (string == NULL) {
      return TRUE;
   }
   // The precision counts wide characters here, not bytes; the allocation below multiplies by
   // their size.
   size_t length = precision < 0 ? wcslen(string) : wcsnlen(string, (size_t)precision);
   wchar_t *copy = static_cast<wchar_t *>(GatherAlloc(state, (length + 1) * sizeof(wchar_t)));
   if (copy == NULL) {
      MsgFmtSetError(state, "MsgFmt_GetArgs: out of memory");
      return FALSE;
   }
   wmemcpy(copy, string, length);
   copy[length] = L'\0';
   arg->v.string32 = copy;
   return TRUE;
}

/* size bytes from the caller's buffer (wide strings aligned) or the heap. */
static void *
GatherAlloc(GatherState *state, size_t size)
{
   if (state->bufferStart == NULL) {
      return malloc(size);
   }
   uintptr_t next = reinterpret_cast<uintptr_t>(state->bufferNext);
   // Rounds up to the next multiple of the alignment: with an alignment of 4, address 5 becomes 8.
   // The buffer's 8-bit strings are aligned this way too.
   next = (next + alignof(wchar_t) - 1) & ~(uintptr_t)(alignof(wchar_t) - 1);
   char *start = reinterpret_cast<char *>(next);
   // Rounding up may pass the end of the buffer. That test comes first, because the subtraction
   // would otherwise turn negative and become a huge size.
   if (start > state->bufferEnd || size > (size_t)(state->bufferEnd - start)) {
      return NULL;
   }
   state->bufferNext = start + size;
   return start;
}

/* Drops everything gathered so far and records the error text. */
static void
MsgFmtSetError(GatherState *state, const char *format, ...)
{
   va_list arguments;

   // Strings not yet gathered are NULL in their cleared records, so the array can be freed at
   // whatever point the gathering stopped.
   if (state->bufferStart == NULL) {
      MsgFmt_FreeArgs(state->args, state->count);
   }
   // With a buffer the records stay where they are, but the count of 0 gives them up: the error
   // text is written over them.
   state->args = state->bufferStart == NULL ? NULL : state->args;
   state->count = 0;
   state->capacity = 0;

   va_start(arguments, format);
   if (state->bufferStart == NULL) {
      // On the heap the text is an allocation of its own, which passes to the caller through
      // *error. With a buffer it lies inside the buffer and must not be freed.
      state->error = Str_Vasprintf(NULL, format, arguments);
      VERIFY(state->error != NULL);
   } else {
      char *start = state->bufferStart;
      size_t room = (size_t)(state->bufferEnd - start);
      int length = Str_Vsnprintf(start, room, format, arguments);
      // A buffer without any room cannot hold a text, so the error is then NULL although the call
      // fails.
      state->error = room > 0 ? start : NULL;
      state->bufferNext = length < 0 ? state->bufferEnd : start + length + 1;
   }
   va_end(arguments);
}

// The string kinds share the storage of one pointer, so freeing string8 covers the wide strings as
// well.
static void
FreeStrings(MsgFmtArg *args, int count)
{
   for (int i = 0; i < count; i++) {
      if (IsStringKind(args[i].type)) {
         free(args[i].v.string8);
      }
   }
}

static Bool
IsConversionLetter(char c)
{
   // strchr also finds the terminator of its string, so '\0' has to be ruled out first.
   return c != '\0' && strchr(kConversionLetters, c) != NULL;
}

static Bool
IsStringKind(uint32_t kind)
{
   // Relies on the string kinds being numbered in one run from STRING8 to ERRNO. A new kind placed
   // between them would be freed and turned into an offset like a string.
   return kind >= MSGFMT_ARG_STRING8 && kind <= MSGFMT_ARG_ERRNO;
}
