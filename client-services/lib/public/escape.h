/*
 * Byte escapes of the client services library: hex escapes with a chosen
 * escape byte or text (dictionary values use '|', product-state values '#',
 * Unicode diagnostics "\x"), shell and regular-expression quoting, comma
 * escaping and backslash unescaping.
 *
 *    int flags[256] = {0};
 *    flags['|'] = flags['\n'] = 1;
 *    size_t n;
 *    char *escaped = Escape_Encode('|', flags, text, strlen(text), &n); // caller frees
 *
 * Results are new NUL-terminated allocations (the out-length excludes the
 * NUL), NULL when memory runs out, unless a caller buffer is named.
 */
#pragma once

#include <cstddef>

#include "lib/public/csTypes.h"

/* Every byte flagged non-zero in the 256-entry table becomes escapeText and two hex digits. */
char *Escape_EncodeWithString(const char *escapeText, const int *flags, const void *buffer,
                              size_t length, size_t *outLength);
/*
 * The same with the one byte escapeByte, which may be any byte, NUL included
 * (outLength then tells where the text ends). Escape_Decode with the same
 * byte gives the input back when the table flags the escape byte itself.
 */
char *Escape_Encode(char escapeByte, const int *flags, const void *buffer, size_t length,
                    size_t *outLength);

/* Every escape byte followed by two hex digits becomes that byte; any other stays as it is. */
char *Escape_Decode(char escapeByte, const void *buffer, size_t length, size_t *outLength);

/* Escape_Decode into out; TRUE only when the result and its terminator fit (else nothing copied).
 */
Bool Escape_DecodeToBuffer(char escapeByte, const void *buffer, size_t length, char *out,
                           size_t outSize);

/* The text in single quotes, each quote inside written '"'"' so a POSIX shell reads it back. */
char *Escape_ShellQuote(const void *buffer, size_t length, size_t *outLength);

/* A backslash before each of $ * . [ \ ] ^. */
char *Escape_RegexChars(const void *buffer, size_t length, size_t *outLength);

/* A backslash before each ',' and each backslash; NULL for NULL. */
char *Escape_Comma(const char *string);

/* Every carriage return directly before a line feed removed. */
char *Escape_StripCRBeforeLF(const void *buffer, size_t length, size_t *outLength);

/* The first character not preceded by an unescaped escape byte; NULL when none. */
const char *Escape_FindUnescaped(char escapeByte, const char *string, char character);

/* Every escape byte removed, the byte after it taken literally. */
char *Escape_Unescape(char escapeByte, const char *string);

/* In place: "\\" to '\', "\n" to a line feed, "\ooo" (three octal digits) to that byte. */
void Escape_UnescapeCInPlace(char *string);
