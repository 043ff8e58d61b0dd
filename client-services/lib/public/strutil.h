/*
 * Byte-string utilities: tokens and strict number parsing, capacity texts
 * with unit suffixes, prefix and suffix tests, delimited lists, appending to
 * heap strings and DynBufs. ASCII rules for case and white space.
 *
 *    unsigned index = 0;
 *    char *token = StrUtil_GetNextToken(&index, "a,,b", ",");   // "a"; caller frees
 *    uint64_t bytes;
 *    if (StrUtil_ParseByteCount(&bytes, "1.5 K", 1)) {}          // 1536
 *    char *size = StrUtil_ByteCountText(1536);                   // "1.5 KB"
 *
 * Returned strings are new allocations the caller frees; allocation failure
 * is fatal. The number parsers reset errno, fail on ERANGE, and in their
 * "whole" forms succeed only when the entire text is a number (base 0:
 * decimal, "0x" hexadecimal, leading-0 octal). No shared state.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/dynbuf.h"

char *StrUtil_GetNextToken(unsigned *index, const char *text, const char *delimiters);

/*
 * The 32-bit forms accept -2^31 to 2^32 - 1 and store the low 32 bits
 * ("4294967295" is -1 signed); the out value is written even on failure.
 */
Bool StrUtil_TokenToInt32(int32_t *out, unsigned *index, const char *text, const char *delimiters);
Bool StrUtil_TokenToUint32(uint32_t *out, unsigned *index, const char *text,
                           const char *delimiters);
Bool StrUtil_TokenToInt64(int64_t *out, unsigned *index, const char *text, const char *delimiters);
Bool StrUtil_StrToInt(int32_t *out, const char *text);
Bool StrUtil_ParseUint32(uint32_t *out, const char *text);
Bool StrUtil_StrToInt64(int64_t *out, const char *text);
Bool StrUtil_StrToUint64(uint64_t *out, const char *text); // also fails on EINVAL
Bool StrUtil_ParseUint64NoEinval(uint64_t *out, const char *text);
Bool StrUtil_ParseDouble(double *out, const char *text);

/* Decimal digits up to 0xFFFFFFFF; on success *text moves past them. */
Bool StrUtil_ParseDecimalUint(uint32_t *out, const char **text);

/*
 * "<number>[blanks][unit]" with the units B, K, M, G, T (the last four
 * optionally followed by "B") and S (512-byte sectors), any case; without a
 * unit the number is multiplied by defaultMultiplier.
 */
Bool StrUtil_ParseByteCount(uint64_t *out, const char *text, uint64_t defaultMultiplier);
Bool StrUtil_ParseSectorCount(uint64_t *out, const char *text, uint64_t defaultMultiplier);

/* "1.5 KB", "1 MB", "1 byte", "0 bytes", ... */
char *StrUtil_ByteCountText(uint64_t bytes);

Bool StrUtil_HasPrefix(const char *text, const char *prefix);
Bool StrUtil_HasPrefixCaseless(const char *text, const char *prefix);
Bool StrUtil_HasSuffix(const char *text, const char *suffix);
Bool StrUtil_HasSuffixCaseless(const char *text, const char *suffix);

/* The first match ignoring case; an empty or NULL needle gives haystack, an empty haystack NULL. */
const char *StrUtil_FindCaseless(const char *haystack, const char *needle);

Bool StrUtil_AllAscii(const char *text);

/* The longest piece when the buffer is cut after each newline (which counts). */
size_t StrUtil_MaxLineLength(const char *buffer, size_t size);

char *StrUtil_TrimmedCopy(const char *text);

/* Every non-overlapping occurrence of from (not empty) replaced, left to right. */
char *StrUtil_ReplaceEvery(const char *text, const char *from, const char *to);

/*
 * CutAtFirst returns the text up to the first byte (made NUL) and moves
 * *text past it, or returns all of it and sets *text to NULL. CutAtLast
 * makes the last byte NUL and returns what follows, the pointer keeping the
 * head; without the byte it returns all and sets *text to NULL.
 */
char *StrUtil_CutAtFirst(char **text, char byte);
char *StrUtil_CutAtLast(char **text, char byte);

/* Lists of elements between delimiters. */
Bool StrUtil_ListContains(const char *list, char delimiter, const char *item);
Bool StrUtil_ListContainsCaseless(const char *list, char delimiter, const char *item);
char *StrUtil_ListAppend(const char *list, char delimiter, const char *item);
void StrUtil_ListRemove(char *list, char delimiter, const char *item);
void StrUtil_ListRemoveCaseless(char *list, char delimiter, const char *item);

/* Appends to a heap string (NULL counts as empty), reallocating it. */
void StrUtil_AppendInPlace(char **text, const char *suffix);
void StrUtil_AppendFormatV(char **text, const char *format, va_list arguments);
void StrUtil_AppendFormat(char **text, const char *format, ...) CS_PRINTF_FORMAT(2, 3);

/* Formatted text appended to a DynBuf without a NUL; FALSE when it cannot grow. */
Bool StrUtil_DynBufAppendV(DynBuf *buffer, const char *format, va_list arguments);
Bool StrUtil_DynBufAppendF(DynBuf *buffer, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
void StrUtil_DynBufAppendFOrDie(DynBuf *buffer, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
