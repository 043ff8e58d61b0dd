/*
 * Standard Base64 (RFC 4648 alphabet, "=" padding) as the library's file
 * formats use it. Decoding skips white space and stops at a NUL or the first
 * "=". Outputs are new allocations (the caller frees them) unless a caller
 * buffer is named.
 *
 *    char *text;
 *    if (Base64_EasyEncode(bytes, n, &text)) { ...; free(text); }
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

/* TRUE when ceil(length / 3) * 4 + 1 <= outSize; writes the text and a NUL (not counted). */
Bool Base64_Encode(const uint8_t *source, size_t length, char *out, size_t outSize,
                   size_t *outLength);

/* ceil(length / 3) * 4 + 1: the text and its terminator. */
size_t Base64_EncodedLength(const uint8_t *source, size_t length);

/* A new text; FALSE and NULL on failure. */
Bool Base64_EasyEncode(const uint8_t *source, size_t length, char **text);

/* Decodes into out; FALSE on a character outside the alphabet or when out is too small. */
Bool Base64_Decode(const char *text, uint8_t *out, size_t outSize, size_t *outLength);
Bool Base64_DecodeCounted(const char *text, size_t length, uint8_t *out, size_t outSize,
                          size_t *outLength);

/* (length / 4) * 3, less one for each of the last two characters that is "=". */
size_t Base64_DecodedLength(const char *text, size_t length);

/*
 * Decodes into a new buffer of exactly the decoded size; accepts the texts
 * Base64_Decode accepts, padded or not. FALSE with NULL and 0 on failure.
 */
Bool Base64_EasyDecode(const char *text, uint8_t **data, size_t *dataLength);

/*
 * Decodes into out, whose size *outSize gives; TRUE only when it fits, and
 * then *outSize holds the decoded length.
 */
Bool Base64_DecodeToBuffer(const char *text, uint8_t *out, size_t *outSize);

/* TRUE when every character is a letter, digit, "+", "/" or "="; TRUE for length 0. */
Bool Base64_IsValid(const char *text, size_t length);
