/*
 * Unicode strings and encodings. All text inside the library is a
 * NUL-terminated UTF-8 string; this module converts between such strings
 * and byte buffers in any of the library's encodings, names and looks up
 * encodings, and offers code-point based string operations. Reading foreign
 * text into the library must succeed (invalid input is fatal); writing
 * library text out may fail (NULL).
 *
 *    char *name = Unicode_AllocWithLength(bytes, n, UNICODE_ENCODING_UTF16_LE);
 *    char *tail = Unicode_Substr(name, 1, -1);     // code points, not bytes
 *    char *out = Unicode_ConvertToEncoding(tail, UNICODE_ENCODING_US_ASCII);
 *    if (out == NULL) { ... not representable ... }
 *
 * Every returned string is a new allocation the caller frees. Conversions
 * are delegated to the code-set layer (codeset.h). Any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

/* A value of the encoding table; see Unicode_EncodingEnumToName. */
typedef int32_t UnicodeEncoding;

constexpr UnicodeEncoding UNICODE_ENCODING_DEFAULT = -1; // the process's current encoding
constexpr UnicodeEncoding UNICODE_ENCODING_UNKNOWN = -2;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF8 = 0;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF16_LE = 1;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF16_BE = 2;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF16 = 3;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF32_LE = 4;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF32_BE = 5;
constexpr UnicodeEncoding UNICODE_ENCODING_UTF32 = 6;
constexpr UnicodeEncoding UNICODE_ENCODING_US_ASCII = 7;
constexpr UnicodeEncoding UNICODE_ENCODING_ISO_8859_1 = 8;
constexpr UnicodeEncoding UNICODE_ENCODING_WINDOWS_1252 = 35;
constexpr UnicodeEncoding UNICODE_ENCODING_MAX = 324; // values below it name encodings

/* Encodings. */
UnicodeEncoding Unicode_ResolveEncoding(UnicodeEncoding encoding);
UnicodeEncoding Unicode_GetCurrentEncoding(void);
UnicodeEncoding UnicodeCurrentEncodingUncached(void);
/* The preferred name; an unknown value is fatal. */
const char *Unicode_EncodingEnumToName(UnicodeEncoding encoding);
/* UNICODE_ENCODING_UNKNOWN when not found or not usable. */
UnicodeEncoding Unicode_EncodingNameToEnum(const char *name);
Bool Unicode_IsEncodingValid(UnicodeEncoding encoding);
/* Frees the name cache; a later look-up builds a new one. */
void UnicodeIANACacheFree(void);

/* From foreign bytes to UTF-8: invalid input ends the process. length -1: up to the terminator. */
char *Unicode_AllocWithLength(const void *buffer, ptrdiff_t length, UnicodeEncoding encoding);
char **Unicode_ConvertListFromEncoding(char **list, ptrdiff_t count, UnicodeEncoding encoding);
/*
 * A copy of text; with unescape, 7-bit text whose backslash-u (4 hex digits)
 * and backslash-U (8 hex digits) escapes name code points or UTF-16 units,
 * a surrogate pair standing for one character. Any other malformed input (a
 * byte above 0x7F, a bad hex digit, a value of 0x110000 or more, a
 * surrogate left unpaired) is fatal.
 */
char *UnicodeAllocUnescaped(const char *text, Bool unescape);

/* From UTF-8 to foreign bytes: NULL when not representable. length -1: the whole string. */
void *Unicode_GetAllocBytes(const char *string, UnicodeEncoding encoding, ptrdiff_t length,
                            size_t *bytesOut);
void *Unicode_ConvertToEncoding(const char *string, UnicodeEncoding encoding);
void *Unicode_GetAllocBytesWithLength(const char *string, UnicodeEncoding encoding,
                                      ptrdiff_t length);
char **Unicode_ConvertListToEncoding(char **list, ptrdiff_t count, UnicodeEncoding encoding);
Bool Unicode_CanConvertToEncoding(const char *string, UnicodeEncoding encoding);
/* TRUE when the whole string fit in maxBytes (terminator included). */
Bool Unicode_CopyBytes(void *destination, const char *string, size_t maxBytes, size_t *bytesCopied,
                       UnicodeEncoding encoding);
size_t Unicode_BytesRequired(const char *string, UnicodeEncoding encoding);

/* Checks and lengths. */
Bool Unicode_IsBufferValid(const void *buffer, ptrdiff_t length, UnicodeEncoding encoding);
Bool Unicode_IsStringValidUTF8(const char *string);
size_t Unicode_LengthInBytes(const void *buffer, UnicodeEncoding encoding);
size_t UnicodeUtf16Length(const uint16_t *units);
uint16_t *UnicodeUtf16Duplicate(const uint16_t *units);
size_t UnicodeUtf8Length(const char *string);
/* Bytes 0x00-0x1F, 0x5C and 0x7F-0xFF as "\xHH". */
char *Unicode_EscapeBuffer(const void *buffer, ptrdiff_t length, UnicodeEncoding encoding);
char *Unicode_Duplicate(const char *string);

/* Code-point operations: positions and lengths count code points; invalid UTF-8 is fatal. */
ptrdiff_t Unicode_LengthInCodePoints(const char *string);
char *Unicode_Substr(const char *string, ptrdiff_t start, ptrdiff_t length);
ptrdiff_t Unicode_FindSubstrInRange(const char *string, ptrdiff_t start, ptrdiff_t length,
                                    const char *search, ptrdiff_t searchStart,
                                    ptrdiff_t searchLength);
ptrdiff_t Unicode_FindLastSubstrInRange(const char *string, ptrdiff_t start, ptrdiff_t length,
                                        const char *search, ptrdiff_t searchStart,
                                        ptrdiff_t searchLength);
int Unicode_CompareRange(const char *string1, ptrdiff_t start1, ptrdiff_t length1,
                         const char *string2, ptrdiff_t start2, ptrdiff_t length2, Bool ignoreCase);
/* start -1: append. */
char *Unicode_ReplaceRange(const char *destination, ptrdiff_t start, ptrdiff_t length,
                           const char *source, ptrdiff_t sourceStart, ptrdiff_t sourceLength);
/* The NULL-terminated list joined; NULL when first is NULL. */
char *Unicode_Join(const char *first, ...);
char *Unicode_Format(const char *format, ...) CS_PRINTF_FORMAT(1, 2);

/* Runs CodeSet_Init once; a failure is fatal. Unicode_InitAlias is the same entry point again. */
void Unicode_Init(int argc, char ***argv, char ***environment);
void Unicode_InitAlias(int argc, char ***argv, char ***environment);
void Unicode_InitWithIcuDir(int argc, char ***argv, char ***environment, const char *icuDirectory);
