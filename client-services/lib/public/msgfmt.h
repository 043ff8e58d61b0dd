/*
 * Message formats with their arguments captured for later: a localizable
 * message keeps its printf-style format and a self-contained array of its
 * arguments (strings copied), so it can be formatted afterwards, possibly
 * with a translated format that orders the arguments differently.
 *
 *    MsgFmtArg *args;
 *    int count;
 *    char *error;
 *    if (!MsgFmt_GetArgsBasic(format, ap, &args, &count, &error)) { ...; free(error); }
 *    char *text = MsgFmt_Asprintf(NULL, translated, args, count); // caller frees
 *    MsgFmt_FreeArgs(args, count);
 *
 * An argument array belongs to one thread at a time; the functions keep no
 * state between calls.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

typedef enum MsgFmtArgKind {
   MSGFMT_ARG_INVALID = 0, // no specifier names this position
   MSGFMT_ARG_INT32 = 1,
   MSGFMT_ARG_INT64 = 2,
   MSGFMT_ARG_PTR32 = 3,
   MSGFMT_ARG_PTR64 = 4,
   MSGFMT_ARG_FLOAT64 = 5,
   MSGFMT_ARG_STRING8 = 6,
   MSGFMT_ARG_STRING16 = 7, // gathered like STRING32
   MSGFMT_ARG_STRING32 = 8,
   MSGFMT_ARG_ERRNO = 9, // a narrow string that is an error text
} MsgFmtArgKind;

/* Error families of an ERRNO argument. */
constexpr int32_t MSGFMT_ERROR_WINDOWS = 2;
constexpr int32_t MSGFMT_ERROR_POSIX = 3;

/* One argument: 32 bytes in the machine's byte order, also the unit of the block form. */
typedef struct MsgFmtArg {
   uint32_t type; // MsgFmtArgKind
   uint32_t reserved;
   union {
      int32_t signed32;
      uint32_t unsigned32;
      int64_t signed64;
      uint64_t unsigned64;
      uint32_t ptr32;
      void *ptr;
      double float64;
      char *string8;
      wchar_t *string32;
      uint32_t offset; // in the block form
   } v;
   struct {
      int32_t platform;
      int32_t number;
   } e;
   union {
      int32_t precision; // while gathering; -1 for none
      char *localString; // afterwards: NULL, or a replacement text (not owned)
   } p;
} MsgFmtArg;
static_assert(sizeof(MsgFmtArg) == 32, "the record layout is fixed");

/* Specifier flags of MsgFmt_SplitSpec. */
enum {
   MSGFMT_FLAG_ALT = 0x0001,
   MSGFMT_FLAG_ZERO = 0x0002,
   MSGFMT_FLAG_MINUS = 0x0004,
   MSGFMT_FLAG_SPACE = 0x0008,
   MSGFMT_FLAG_PLUS = 0x0010,
   MSGFMT_FLAG_QUOTE = 0x0020,
};

/* A negative result stops a split and becomes its result. */
typedef int MsgFmt_LitFunc(void *clientData, const char *text, int length);
typedef int MsgFmt_SpecFunc(void *clientData, const char *position, unsigned positionLength,
                            const char *type, unsigned typeLength);

/*
 * Splits a printf-style format into literal runs ("%%" gives one '%') and
 * specifiers (position text, and type text from after "N$" or '%' up to the
 * conversion letter). 0, -2 for a malformed format (also one that mixes
 * positional and sequential specifiers), or a callback's negative result.
 * The literal callback may be NULL.
 */
int MsgFmt_Scan(MsgFmt_LitFunc *literal, MsgFmt_SpecFunc *specifier, void *clientData,
                const char *format);

/* The same for numbered formats ("%1", "%2!d!"); both callbacks required. */
int MsgFmt_ParseWinStyle(MsgFmt_LitFunc *literal, MsgFmt_SpecFunc *specifier, void *clientData,
                         const char *format);

/*
 * Decodes one specifier. width and precision are -1 when absent; the length
 * letter is 0, 'H' (hh), 'h', 'l', 'L' (ll, q, I64), 'j', 't' or 'z'.
 * 0, or -2 for a malformed specifier.
 */
int MsgFmt_SplitSpec(const char *position, unsigned positionLength, const char *type,
                     unsigned typeLength, int *positionOut, int *flags, int *width, int *precision,
                     char *lengthLetter, char *conversion);

/*
 * Gathers the arguments that format names from arguments. TRUE: *args (when
 * asked for; else the array is dropped and *count is 0) holds count records,
 * *bufferSize the bytes used of the caller's buffer (0 without one), *error
 * NULL. With a buffer (of *bufferSize bytes, aligned for MsgFmtArg) the
 * array and its strings live in it and nothing is allocated. FALSE: only
 * *error is written, an allocated text the caller frees, or with a buffer a
 * text inside it.
 */
Bool MsgFmt_GetArgs(const char *format, va_list arguments, MsgFmtArg **args, int *count,
                    char **error, char *buffer, size_t *bufferSize);
Bool MsgFmt_GetArgsBasic(const char *format, va_list arguments, MsgFmtArg **args, int *count,
                         char **error);

/* Frees the owned strings (not with count 0 or below) and the array. */
void MsgFmt_FreeArgs(MsgFmtArg *args, int count);

/* A deep copy; NULL when out of memory. Wide strings cannot be copied (fatal). */
MsgFmtArg *MsgFmt_CopyArgs(const MsgFmtArg *args, int count);

/*
 * The position-independent block: string pointers become 32-bit offsets
 * from the array's start (0 for NULL) and back. Reading back checks each
 * offset lies in the string area with a NUL before blockEnd: 0, or -1 when
 * an offset is bad (its pointer is then NULL).
 */
void MsgFmt_ArgsToOffsets(MsgFmtArg *args, int count);
int MsgFmt_OffsetToString(const MsgFmtArg *args, int count, int index, const char *blockEnd,
                          const char **string);
int MsgFmt_OffsetsToArgs(MsgFmtArg *args, int count, const char *blockEnd);

/*
 * Formats with the array. A new string (the caller frees it) and its length,
 * or NULL for a missing or mistyped argument, %n, a long-double conversion,
 * an unconvertible character or no memory.
 */
char *MsgFmt_Asprintf(size_t *length, const char *format, const MsgFmtArg *args, int count);

/* Into a caller buffer: at most size - 1 bytes and a NUL; the whole length, or -1. */
int MsgFmt_FormatInto(char *buffer, size_t size, const char *format, const MsgFmtArg *args,
                      int count);

/*
 * The formatter behind both, with the fixed (*buffer not NULL) and
 * allocating (*buffer NULL) modes and the results of BsdVsnprintfCore.
 */
int MsgFmtFormatCore(char **buffer, size_t size, const char *format, const MsgFmtArg *args,
                     int count);
