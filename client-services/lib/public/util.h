/*
 * The most basic services of the client services library: allocators that
 * end the process instead of returning NULL, buffer copies, comparisons whose
 * time depends only on the length, path expansion, reading lines, sleeping
 * and option parsing.
 *
 *    char *copy = Util_SafeStrdup(name);        // never NULL for a non-NULL name
 *    if (Util_BytesDiffer(mac, expected, 32)) {} // no early exit on a difference
 *    char *path = Util_ExpandString("~/x/$USER"); // caller frees; NULL on failure
 *
 * Returned memory is the caller's to free().
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/public/csTypes.h"

struct option;

/*
 * Allocation that cannot fail: NULL for a non-zero request ends the process
 * with "Unrecoverable memory allocation failure, %zu bytes attempted".
 */
void *Util_SafeMalloc(size_t size);
void *Util_SafeRealloc(void *pointer, size_t size);
void *Util_SafeCalloc(size_t count, size_t size);
char *Util_SafeStrdup(const char *text);              // NULL gives NULL
char *Util_SafeStrndup(const char *buffer, size_t n); // up to the first NUL or n bytes

/*
 * The same, naming the caller in the fatal text: "... failure at %s:%d.  Bug
 * number: %d" when bugNumber is not -1, else "... failure at %s:%d".
 */
void *Util_SafeMallocWhere(size_t size, int bugNumber, const char *file, int line);
void *Util_SafeReallocWhere(void *pointer, size_t size, int bugNumber, const char *file, int line);
void *Util_SafeCallocWhere(size_t count, size_t size, int bugNumber, const char *file, int line);
char *Util_SafeStrdupWhere(const char *text, int bugNumber, const char *file, int line);
char *Util_SafeStrndupWhere(const char *buffer, size_t n, int bugNumber, const char *file,
                            int line);

/* A new copy of size bytes; NULL for size 0 or when out of memory (not fatal). */
void *Util_CopyToNew(const void *source, size_t size);

/* memcpy in 8- or 4-byte words when both addresses and the size allow; returns destination. */
void *Util_Memcpy(void *destination, const void *source, size_t size);

/* free, as a function pointer for callbacks. */
void Util_FreeThunk(void *pointer);

/*
 * Counts the differing bytes over all n bytes (count optional); TRUE when
 * any differ. Running time depends on n only.
 */
Bool Util_DiffByteCount(const void *a, const void *b, size_t n, size_t *count);
Bool Util_BytesDiffer(const void *a, const void *b, size_t n);

/*
 * Walks a up to and including its NUL; b advances in step but stays on its
 * own NUL; counts the positions that differ, a position past b's terminator
 * always differing ("abc" and "ab" differ in 2). Running time depends on a
 * only.
 */
Bool Util_DiffCharCount(const char *a, const char *b, size_t *count);
Bool Util_TextDiffers(const char *a, const char *b);

/* TRUE when strcasecmp gives 0. */
Bool Util_EqualsCaseless(const char *a, const char *b);

/*
 * Calls getopt_long once with the short-option text and long-option array
 * built from one table (ended by a record with a NULL name and value 0):
 * mode 1 starts the text with "+", mode 2 with "-"; silent adds ":". Each
 * record valued 1 to 255 adds its character (":" for a required argument,
 * "::" for an optional one). Returns getopt_long's result, -1 when out of memory.
 */
int Util_GetoptFromTable(int argc, char *const argv[], const struct option *options, int mode,
                         Bool silent);

/* A new path with a leading "~" and "$NAME" variables expanded; NULL on failure. */
char *Util_ExpandString(const char *path);

/* Makes a copy of directory replace a leading "~" in Util_ExpandString. */
void Util_SetTildeDir(const char *directory);

/* The canonical absolute form of path (Posix_RealPath); NULL when it cannot be resolved. */
char *Util_GetCanonicalPath(const char *path);

/* Non-NULL and starting with "/". */
Bool Util_IsAbsolutePath(const char *path);

/* inet_pton accepts the text as IPv4; as IPv6 (the part before any "%"); either. */
Bool Util_IsIPv4Text(const char *text);
Bool Util_IsIPv6Text(const char *text);
Bool Util_IsIPText(const char *text);

/*
 * Reads one line of any length: "\n", "\r" and "\r\n" end it. 2 with a new
 * NUL-terminated *line (length optional, without the NUL); 1 at end of file
 * with nothing read; 0 on error (errno E2BIG for a line of maximum bytes or
 * more, ENOMEM when out of memory, else the stream's error).
 */
int Util_ReadLineFromStream(FILE *stream, char **line, size_t maximum, size_t *length);

/* Sleeps at least this long, sleeping again after an early wake-up. */
void Util_Usleep(uint64_t microseconds);
void Util_SleepSeconds(unsigned seconds);
