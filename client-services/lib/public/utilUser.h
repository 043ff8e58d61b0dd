/*
 * User-layer helpers of the client services library: buffer checksums and
 * hashes, hexadecimal dumps, a throttle for repeated log lines, version
 * comparison, file-name derivation, and the user's language and locale and
 * the system's localized text for an error number.
 *
 *    uint32_t crc = Util_Crc32(bytes, n);
 *    if (Util_ThrottleCount(++failures)) { Warning("failed %u times\n", failures); }
 *    char *log = Util_DeriveFileName("/a/b.txt", NULL, "log");   // "/a/b.log", caller frees
 *
 * No state but the CRC table, built once; any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

struct UtilVectorElement {
   const void *bytes;
   int32_t length;
};

uint32_t Util_XorFold(const void *bytes, int32_t length);
/* Equals Util_XorFold of the elements' bytes concatenated. */
uint32_t Util_XorFoldVector(const UtilVectorElement *elements, int32_t count);
/* XOR of the 32-bit words covering length bytes. */
uint32_t Util_XorFoldWords(const uint32_t *words, int32_t length);
/* djb2 over the bytes as signed characters. */
uint32_t Util_HashString(const char *text);
/* IEEE 802.3 CRC-32. */
uint32_t Util_Crc32(const void *bytes, int32_t length);
uint32_t Util_RandomMinStd(uint32_t state);

/* Whether the count-th repetition of an event is worth a log line. */
Bool Util_ThrottleCount(uint32_t count);

/* Upper-case hex pairs separated by blanks (or by separator, 0 for none); TRUE when all fit. */
Bool Util_HexDumpSpaced(char *out, size_t size, const void *bytes, size_t count);
Bool Util_HexDump(char *out, size_t size, const void *bytes, size_t count, char separator);

[[noreturn]] void Util_ExitNow(int status);
[[noreturn]] void Util_ExitProcess(int status);

/* -1, 0 or 1 as a is lower than, equal to or higher than b ("%d.%d.%d.%d.%d"). */
int Util_CompareVersions(const char *a, const char *b);
Bool Util_IsRoot(void);

/* A sibling of path named name and/or with extension; NULL on misuse. */
char *Util_DeriveFileName(const char *path, const char *name, const char *extension);

/* New canonical identifiers ("en-US", "en_US"), or NULL after a warning. */
char *Util_GetUserLanguage(void);
char *Util_GetSystemLanguage(void);
char *Util_GetUserLocale(void);
/* A new copy of the system's localized text for the error, or NULL when there is none. */
char *Util_GetLocalizedErrnoText(int errorNumber);
