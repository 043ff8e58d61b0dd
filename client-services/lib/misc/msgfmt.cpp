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

constexpr char kConversionLetters[] = "ACEFGSXacdefginopsux";
constexpr char kSpecifierCharacters[] = " #'+-ILZhjlqtz.0123456789";

struct GatherState {
   MsgFmtArg *args;
   int count;    // highest position so far
   int capacity; // records
   char *error;
   char *bufferStart; // NULL on the heap
   char *bufferNext;
   char *bufferEnd;
};

int GetArg1(void *clientData, const char *position, unsigned positionLength, const char *type,
            unsigned typeLength);
Bool GrowArray(GatherState *state, int position);
Bool GatherValues(GatherState *state, va_list arguments);
void *GatherAlloc(GatherState *state, size_t size);
void SetError(GatherState *state, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
void FreeStrings(MsgFmtArg *args, int count);

Bool
IsConversionLetter(char c)
{
   return c != '\0' && strchr(kConversionLetters, c) != NULL;
}

Bool
IsStringKind(uint32_t kind)
{
   return kind >= MSGFMT_ARG_STRING8 && kind <= MSGFMT_ARG_ERRNO;
}

} // namespace

int
MsgFmt_Scan(MsgFmt_LitFunc *literal, MsgFmt_SpecFunc *specifier, void *clientData,
            const char *format)
{
   enum { TEXT, PERCENT, POSITION, SPEC } state = TEXT;
   const char *literalStart = format;
   const char *percent = NULL;
   const char *positionStart = NULL;
   const char *positionEnd = NULL;
   const char *typeStart = NULL;
   int sequence = 0;
   int positional = -1; // unknown until the first specifier

   for (const char *p = format; *p != '\0'; p++) {
      char c = *p;

      switch (state) {
         case TEXT:
            if (c == '%') {
               percent = p;
               state = PERCENT;
            }
            continue;
         case PERCENT:
            if (c == '%') {
               if (literal != NULL) {
                  int result = literal(clientData, literalStart, (int)(percent - literalStart));
                  if (result < 0) {
                     return result;
                  }
               }
               literalStart = p;
               state = TEXT;
               continue;
            }
            positionStart = p;
            positionEnd = NULL;
            typeStart = p;
            if (c >= '1' && c <= '9') {
               state = POSITION;
               continue;
            }
            state = SPEC;
            break;
         case POSITION:
            if (c >= '0' && c <= '9') {
               continue;
            }
            if (c == '$') {
               positionEnd = p;
               typeStart = p + 1;
               state = SPEC;
               continue;
            }
            state = SPEC;
            break;
         case SPEC:
            break;
      }

      /* In a specifier. */
      if (IsConversionLetter(c)) {
         Bool isPositional = positionEnd != NULL;
         if (positional == -1) {
            positional = isPositional;
         } else if (positional != isPositional) {
            return -2;
         }
         char number[16];
         const char *positionText = positionStart;
         unsigned positionLength;
         if (isPositional) {
            positionLength = (unsigned)(positionEnd - positionStart);
         } else {
            positionLength = (unsigned)Str_Sprintf(number, sizeof number, "%d", ++sequence);
            positionText = number;
         }
         if (literal != NULL) {
            int result = literal(clientData, literalStart, (int)(percent - literalStart));
            if (result < 0) {
               return result;
            }
         }
         int result = specifier(clientData, positionText, positionLength, typeStart,
                                (unsigned)(p + 1 - typeStart));
         if (result < 0) {
            return result;
         }
         literalStart = p + 1;
         state = TEXT;
      } else if (strchr(kSpecifierCharacters, c) == NULL) {
         return -2;
      }
   }
   if (state != TEXT) {
      return -2;
   }
   if (literal != NULL) {
      int result = literal(clientData, literalStart, (int)strlen(literalStart));
      if (result < 0) {
         return result;
      }
   }
   return 0;
}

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
      VERIFY(next != 'n' && next != '0');
      if (next < '1' || next > '9') {
         /* The '%' is dropped, the character after it stays text. */
         if ((result = literal(clientData, literalStart, (int)(p - literalStart))) < 0) {
            return result;
         }
         literalStart = p + 1;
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

int
MsgFmt_SplitSpec(const char *position, unsigned positionLength, const char *type,
                 unsigned typeLength, int *positionOut, int *flags, int *width, int *precision,
                 char *lengthLetter, char *conversion)
{
   const char *p = type;
   const char *end = type + typeLength;
   long long value = 0;

   if (positionLength == 0) {
      return -2;
   }
   for (unsigned i = 0; i < positionLength; i++) {
      if (position[i] < '0' || position[i] > '9') {
         return -2;
      }
      value = value * 10 + (position[i] - '0');
      if (value > INT_MAX) {
         *positionOut = -1;
         return -2;
      }
   }
   if (value == 0) {
      return -2;
   }
   *positionOut = (int)value;

   *flags = 0;
   for (; p < end; p++) {
      int flag = *p == '#'    ? MSGFMT_FLAG_ALT
                 : *p == '0'  ? MSGFMT_FLAG_ZERO
                 : *p == '-'  ? MSGFMT_FLAG_MINUS
                 : *p == ' '  ? MSGFMT_FLAG_SPACE
                 : *p == '+'  ? MSGFMT_FLAG_PLUS
                 : *p == '\'' ? MSGFMT_FLAG_QUOTE
                              : 0;
      if (flag == 0) {
         break;
      }
      *flags |= flag;
   }

   *width = -1;
   if (p < end && *p >= '1' && *p <= '9') {
      value = 0;
      for (; p < end && *p >= '0' && *p <= '9'; p++) {
         value = value * 10 + (*p - '0');
         if (value > INT_MAX) {
            return -2;
         }
      }
      *width = (int)value;
   }

   *precision = -1;
   if (p < end && *p == '.') {
      value = 0;
      for (p++; p < end && *p >= '0' && *p <= '9'; p++) {
         value = value * 10 + (*p - '0');
         if (value > INT_MAX) {
            return -2;
         }
      }
      *precision = (int)value;
   }

   *lengthLetter = 0;
   size_t left = (size_t)(end - p);
   if (left >= 3 && p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      *lengthLetter = 'L';
      p += 3;
   } else if (left >= 3 && p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3;
   } else if (left >= 1 && p[0] == 'I') {
      *lengthLetter = 'z';
      p++;
   } else if (left >= 2 && p[0] == 'l' && p[1] == 'l') {
      *lengthLetter = 'L';
      p += 2;
   } else if (left >= 2 && p[0] == 'h' && p[1] == 'h') {
      *lengthLetter = 'H';
      p += 2;
   } else if (left >= 1 && strchr("hlLjtzZq", p[0]) != NULL) {
      *lengthLetter = p[0] == 'Z' ? 'z' : p[0] == 'q' ? 'L' : p[0];
      p++;
   }

   if (end - p != 1 || !IsConversionLetter(*p)) {
      return -2;
   }
   *conversion = *p;
   return 0;
}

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
      state.args = reinterpret_cast<MsgFmtArg *>(buffer);
   }

   int result = MsgFmt_Scan(NULL, GetArg1, &state, format);
   if (result < 0) {
      if (state.error == NULL) {
         if (result == -2) {
            SetError(&state, "MsgFmt_GetArgs: error in format string");
         } else if (result == -1) {
            SetError(&state, "MsgFmt_GetArgs: out of memory");
         } else {
            SetError(&state, "MsgFmt_GetArgs: error %d", result);
         }
      }
      *error = state.error;
      return FALSE;
   }
   if (buffer != NULL) {
      state.bufferNext = buffer + (size_t)state.count * sizeof(MsgFmtArg);
   }
   if (!GatherValues(&state, arguments)) {
      *error = state.error;
      return FALSE;
   }

   if (args != NULL) {
      *args = state.args;
   } else {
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

void
MsgFmt_FreeArgs(MsgFmtArg *args, int count)
{
   FreeStrings(args, count);
   free(args);
}

MsgFmtArg *
MsgFmt_CopyArgs(const MsgFmtArg *args, int count)
{
   MsgFmtArg *copy = static_cast<MsgFmtArg *>(malloc((size_t)count * sizeof *copy));

   if (copy == NULL) {
      return NULL;
   }
   memcpy(copy, args, (size_t)count * sizeof *copy);
   for (int i = 0; i < count; i++) {
      switch (copy[i].type) {
         case MSGFMT_ARG_STRING8:
         case MSGFMT_ARG_ERRNO:
            if (args[i].v.string8 != NULL) {
               copy[i].v.string8 = strdup(args[i].v.string8);
               if (copy[i].v.string8 == NULL) {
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

void
MsgFmt_ArgsToOffsets(MsgFmtArg *args, int count)
{
   for (int i = 0; i < count; i++) {
      if (IsStringKind(args[i].type)) {
         char *string = args[i].v.string8;
         args[i].v.unsigned64 =
            string == NULL ? 0 : (uint32_t)(string - reinterpret_cast<char *>(args));
      }
   }
}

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
   if (blockEnd < stringArea || offset < (size_t)(stringArea - block) ||
       offset >= (size_t)(blockEnd - block)) {
      return -1;
   }
   const char *candidate = block + offset;
   if (memchr(candidate, '\0', (size_t)(blockEnd - candidate)) == NULL) {
      return -1;
   }
   *string = candidate;
   return 0;
}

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
         result = -1;
      }
      args[i].v.string8 = const_cast<char *>(string);
   }
   return result;
}

namespace {

/* The specifier callback of MsgFmt_GetArgs: the kind of one position. */
int
GetArg1(void *clientData, const char *position, unsigned positionLength, const char *type,
        unsigned typeLength)
{
   GatherState *state = static_cast<GatherState *>(clientData);
   int pos, flags, width, precision;
   char lengthLetter, conversion;
   uint32_t kind;

   int status = MsgFmt_SplitSpec(position, positionLength, type, typeLength, &pos, &flags, &width,
                                 &precision, &lengthLetter, &conversion);
   if (status < 0) {
      SetError(state, "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", type \"%.*s\"",
               status, (int)positionLength, position, (int)typeLength, type);
      return status;
   }
   if (pos > state->count) {
      if (pos > state->capacity && !GrowArray(state, pos)) {
         SetError(state, "MsgFmtGetArg1: out of memory at arg %d", pos);
         return -1;
      }
      memset(state->args + state->count, 0, (size_t)(pos - state->count) * sizeof(MsgFmtArg));
      state->count = pos;
   }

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
         if (lengthLetter == 'L' || lengthLetter == 'j') {
            SetError(state, "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"",
                     lengthLetter, conversion, (int)positionLength, position, (int)typeLength,
                     type);
            return -2;
         }
         kind = MSGFMT_ARG_FLOAT64;
         break;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
         kind = wide || lengthLetter == 't' || lengthLetter == 'z' ? MSGFMT_ARG_INT64
                                                                   : MSGFMT_ARG_INT32;
         break;
      case 'c':
      case 'C':
         kind = MSGFMT_ARG_INT32;
         break;
      case 'p':
         kind = MSGFMT_ARG_PTR64;
         break;
      case 's':
         kind = wide ? MSGFMT_ARG_STRING32 : MSGFMT_ARG_STRING8;
         break;
      case 'S':
         kind = MSGFMT_ARG_STRING32;
         break;
      case 'n':
         SetError(state, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"",
                  (int)positionLength, position, (int)typeLength, type);
         return -2;
      default:
         NOT_REACHED();
   }

   MsgFmtArg *arg = &state->args[pos - 1];
   if (arg->type != MSGFMT_ARG_INVALID && arg->type != kind) {
      SetError(state,
               "MsgFmtGetArg1: incompatible specifiers for argument %d, old type %d, new type "
               "%d, pos \"%.*s\", type \"%.*s\"",
               pos, (int)arg->type, (int)kind, (int)positionLength, position, (int)typeLength,
               type);
      return -2;
   }
   arg->type = kind;
   if (IsStringKind(kind)) {
      arg->p.precision = precision;
   }
   return 0;
}

/* Room for position records: on the heap max(4, capacity + position), in a buffer exactly. */
Bool
GrowArray(GatherState *state, int position)
{
   if (state->bufferStart != NULL) {
      if ((size_t)position * sizeof(MsgFmtArg) > (size_t)(state->bufferEnd - state->bufferStart)) {
         return FALSE;
      }
      state->capacity = position;
      return TRUE;
   }
   int capacity = state->capacity + position < 4 ? 4 : state->capacity + position;
   void *grown = realloc(state->args, (size_t)capacity * sizeof(MsgFmtArg));
   if (grown == NULL) {
      return FALSE;
   }
   state->args = static_cast<MsgFmtArg *>(grown);
   state->capacity = capacity;
   return TRUE;
}

/* Reads every position in order by its kind; strings are copied. */
Bool
GatherValues(GatherState *state, va_list arguments)
{
   for (int i = 0; i < state->count; i++) {
      MsgFmtArg *arg = &state->args[i];

      switch (arg->type) {
         case MSGFMT_ARG_INVALID:
            SetError(state, "MsgFmt_GetArgs: gap in arguments at position %d", i + 1);
            return FALSE;
         case MSGFMT_ARG_INT32:
         case MSGFMT_ARG_PTR32:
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
         case MSGFMT_ARG_STRING8: {
            const char *string = va_arg(arguments, const char *);
            int precision = arg->p.precision;
            arg->v.string8 = NULL;
            if (string != NULL) {
               size_t length = precision < 0 ? strlen(string) : strnlen(string, (size_t)precision);
               char *copy = static_cast<char *>(GatherAlloc(state, length + 1));
               if (copy == NULL) {
                  SetError(state, "MsgFmt_GetArgs: out of memory");
                  return FALSE;
               }
               memcpy(copy, string, length);
               copy[length] = '\0';
               arg->v.string8 = copy;
               int number = Err_StringToErrno(string);
               if (number != -1) {
                  arg->type = MSGFMT_ARG_ERRNO;
                  arg->e.platform = MSGFMT_ERROR_POSIX;
                  arg->e.number = number;
               }
            }
            break;
         }
         case MSGFMT_ARG_STRING16:
         case MSGFMT_ARG_STRING32: {
            const wchar_t *string = va_arg(arguments, const wchar_t *);
            int precision = arg->p.precision;
            arg->v.string32 = NULL;
            if (string != NULL) {
               size_t length = precision < 0 ? wcslen(string) : wcsnlen(string, (size_t)precision);
               wchar_t *copy =
                  static_cast<wchar_t *>(GatherAlloc(state, (length + 1) * sizeof(wchar_t)));
               if (copy == NULL) {
                  SetError(state, "MsgFmt_GetArgs: out of memory");
                  return FALSE;
               }
               wmemcpy(copy, string, length);
               copy[length] = L'\0';
               arg->v.string32 = copy;
            }
            break;
         }
         default:
            NOT_REACHED();
      }
      arg->p.localString = NULL;
   }
   return TRUE;
}

/* size bytes from the caller's buffer (wide strings aligned) or the heap. */
void *
GatherAlloc(GatherState *state, size_t size)
{
   if (state->bufferStart == NULL) {
      return malloc(size);
   }
   uintptr_t next = reinterpret_cast<uintptr_t>(state->bufferNext);
   next = (next + alignof(wchar_t) - 1) & ~(uintptr_t)(alignof(wchar_t) - 1);
   char *start = reinterpret_cast<char *>(next);
   if (start > state->bufferEnd || size > (size_t)(state->bufferEnd - start)) {
      return NULL;
   }
   state->bufferNext = start + size;
   return start;
}

/* Drops everything gathered so far and records the error text. */
void
SetError(GatherState *state, const char *format, ...)
{
   va_list arguments;

   if (state->bufferStart == NULL) {
      MsgFmt_FreeArgs(state->args, state->count);
   }
   state->args = state->bufferStart == NULL ? NULL : state->args;
   state->count = 0;
   state->capacity = 0;

   va_start(arguments, format);
   if (state->bufferStart == NULL) {
      state->error = Str_Vasprintf(NULL, format, arguments);
      VERIFY(state->error != NULL);
   } else {
      char *start = state->bufferStart;
      size_t room = (size_t)(state->bufferEnd - start);
      int length = Str_Vsnprintf(start, room, format, arguments);
      state->error = room > 0 ? start : NULL;
      state->bufferNext = length < 0 ? state->bufferEnd : start + length + 1;
   }
   va_end(arguments);
}

void
FreeStrings(MsgFmtArg *args, int count)
{
   for (int i = 0; i < count; i++) {
      if (IsStringKind(args[i].type)) {
         free(args[i].v.string8);
      }
   }
}

} // namespace
