/*
 * Bounded string functions: the library's only way to format and copy
 * NUL-terminated strings. Two rules hold throughout: a bounded output is
 * never split inside a UTF-8 character, and a copy or format that must fit
 * but does not ends the process ("<module>:<line> Buffer too small") instead
 * of truncating silently. Formatting goes through the library's own engine
 * (bsd_output.h) in the current locale unless the name says C.
 *
 *    char line[64];
 *    Str_Sprintf(line, sizeof line, "%s: %d\n", tag, value);  // must fit
 *    if (Str_Snprintf(line, sizeof line, "%s", text) < 0) {}  // cut, not fatal
 *    size_t n;
 *    char *joined = Str_SafeAsprintf(&n, "%s/%s", dir, name); // caller frees
 */
#pragma once

#include <cstdarg>
#include <cstddef>

#include "lib/public/csTypes.h"

/*
 * Formats into buffer (size bytes with the terminator). Returns the length
 * when the whole text fit in size - 1 bytes; otherwise -1 with the text cut
 * at a character boundary and terminated. -1 also when the engine fails.
 * A size of 0 leaves the buffer untouched.
 */
int Str_Vsnprintf(char *buffer, size_t size, const char *format, va_list arguments);
int Str_Snprintf(char *buffer, size_t size, const char *format, ...) CS_PRINTF_FORMAT(3, 4);

/*
 * Declares char name[size] and formats into it (Str_Vsnprintf, cut when too long) from format
 * and the variable arguments of the function it stands in, for names given as a format.
 */
#define STR_NAME_FROM_FORMAT(name, size, format)                                                   \
   char name[size];                                                                                \
   {                                                                                               \
      va_list nameArguments;                                                                       \
      va_start(nameArguments, format);                                                             \
      Str_Vsnprintf(name, size, format, nameArguments);                                            \
      va_end(nameArguments);                                                                       \
   }

/* As Str_Snprintf, but a text that does not fit (or a failing engine) is fatal. */
int Str_Sprintf(char *buffer, size_t size, const char *format, ...) CS_PRINTF_FORMAT(3, 4);

/* Str_Sprintf in the POSIX locale: "." as decimal point, no grouping. */
int Str_SprintfC(char *buffer, size_t size, const char *format, ...) CS_PRINTF_FORMAT(3, 4);

/* Copies source and its terminator; a source of size bytes or more is fatal. */
char *Str_Strcpy(char *destination, const char *source, size_t size);

/* Copies min(n, strlen(source)) bytes and a terminator; a count of size or more is fatal. */
char *Str_CopyBounded(char *destination, size_t size, const char *source, size_t n);

/* The length before the first zero byte within n bytes, else n. */
size_t Str_BoundedLength(const char *buffer, size_t n);

/*
 * The first occurrence of needle lying wholly within the first n bytes of
 * haystack (or before its terminator); NULL when none. An empty needle
 * gives haystack.
 */
const char *Str_FindBounded(const char *haystack, const char *needle, size_t n);

/* Appends source; when both lengths together reach size, fatal. */
char *Str_Strcat(char *destination, const char *source, size_t size);

/*
 * Appends at most n bytes of source; fatal when both n and strlen(source),
 * each added to the destination's length, reach size.
 */
char *Str_AppendBounded(char *destination, size_t size, const char *source, size_t n);

/*
 * A new string of any length (the caller frees it), its length through the
 * optional out-parameter; NULL when the engine fails.
 */
char *Str_Asprintf(size_t *length, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
char *Str_Vasprintf(size_t *length, const char *format, va_list arguments);

/* As above; a failure is a fatal VERIFY. */
char *Str_SafeAsprintf(size_t *length, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
char *Str_SafeVasprintf(size_t *length, const char *format, va_list arguments);

/* Change the ASCII letters in place; return the string. */
char *Str_ToLower(char *string);
char *Str_ToUpper(char *string);
