/*
 * The library's printf engine. It follows the conversion rules of POSIX
 * fprintf (flags, width, precision, length modifiers, d i o u x X e E f F g G
 * c s p n %%, positional "N$" arguments) with the library's own differences:
 * unknown conversions print their own character with the field rules ("%5%"
 * gives "    %"), zero padding also pads c, s and p, "%p" is upper-case hex
 * without a prefix, D U O are "ld" "lu" "lo", "I64" and "I32" are length
 * modifiers, a string precision never splits a UTF-8 character, and "%.0f"
 * rounds halves away from zero. Output is bytes only; wide arguments are
 * converted to UTF-8.
 *
 * Two modes, chosen by *buffer:
 *  - fixed (*buffer not NULL): at most size - 1 bytes and a NUL are stored
 *    when size is above 0; the result is the length of the whole text, also
 *    when it was cut.
 *  - allocating (*buffer NULL): size is ignored; on success *buffer receives
 *    a new NUL-terminated text (the caller frees it).
 * -1 on failure: no memory, a %lc the locale cannot convert, a floating-point
 * conversion failure, a text longer than 2147483647 bytes, or an argument
 * position outside 1 to 4096. Fixed mode then holds the bytes stored so far,
 * terminated; allocating mode stores nothing.
 *
 * Reentrant; any thread. The wrappers in str.h are the intended callers.
 */
#pragma once

#include <cstdarg>
#include <cstddef>

/* In the process's current locale (decimal point, thousands separator, grouping). */
int BsdVsnprintf(char **buffer, size_t size, const char *format, va_list arguments);

/* With "." as decimal point, ',' as separator and no grouping. */
int BsdVsnprintfCLocale(char **buffer, size_t size, const char *format, va_list arguments);

/*
 * The engine behind both. grouping may be NULL (no grouping); only the first
 * byte of decimalPoint is used.
 */
int BsdVsnprintfCore(char **buffer, const char *grouping, char thousandsSeparator,
                     const char *decimalPoint, size_t size, const char *format, va_list arguments);

/*
 * The wide character of one byte in the current locale: -1 for -1 and for a
 * byte that is not a character by itself, else the character (0 for NUL).
 */
int BsdFmtByteToWide(int byte);
