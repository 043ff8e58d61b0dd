/*
 * 128-bit identifiers: the host UUID that names this machine in lock files,
 * location UUIDs derived from a path, random identifiers and RFC 4122
 * version-4 UUIDs, with their two text forms (spaced:
 * "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff", standard:
 * "00112233-4455-6677-8899-aabbccddeeff").
 *
 *    char *host = UUID_GetHostUUID();                 // caller frees
 *    char *where = UUID_CreateLocation("/some/path", 0); // caller frees
 *    uint8_t bytes[UUID_SIZE];
 *    if (UUID_ParseSpaced(bytes, where) && UUID_Kind(bytes) == UUID_KIND_LOCATION) {}
 *
 * The host UUID text is kept in one process-wide buffer that every request
 * rewrites; callers on several threads serialise their requests.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

constexpr size_t UUID_SIZE = 16;
constexpr size_t UUID_MAXLEN = 48; // the spaced form and its NUL fit

typedef enum UUIDKind {
   UUID_KIND_LOCATION = 0, // starts with "JW"
   UUID_KIND_RANDOM = 1,   // starts with "R"
   UUID_KIND_B = 2,        // "B" and a value byte
   UUID_KIND_P = 3,        // "P" and a value byte
   UUID_KIND_OTHER = 4,
} UUIDKind;

typedef struct UUIDGuid {
   uint32_t data1;
   uint16_t data2;
   uint16_t data3;
   uint8_t data4[8];
} UUIDGuid;

Bool UUID_ParseSpaced(uint8_t out[UUID_SIZE], const char *text);

/* The buffer holding the standard form, or NULL when the text does not parse. */
char *UUID_SpacedToStandard(const char *spaced, char *buffer, size_t size);

/* Fields in host byte order; ParseStandardBytes keeps the record's bytes in the text's order. */
Bool UUID_ParseStandard(UUIDGuid *out, const char *text);
Bool UUID_ParseStandardBytes(UUIDGuid *out, const char *text);

char *UUID_FormatSpaced(const uint8_t bytes[UUID_SIZE]);
int UUID_Kind(const uint8_t bytes[UUID_SIZE]);
Bool UUID_HasKindValue(const uint8_t bytes[UUID_SIZE], uint8_t value);

/* New spaced texts, NULL when random bytes or the scheme (0 to 2) fail. */
char *UUID_CreateLocation(const char *path, int scheme);
char *UUID_CreateRandom(void);
char *UUID_CreateOfKind(uint8_t value, int kind);

/* TRUE when random bytes were obtained. */
Bool UUID_GenerateV4(uint8_t out[UUID_SIZE]);
Bool UUID_GenerateV4Guid(UUIDGuid *out);

/* A copy of the host UUID text (the alias is the same entry point again). */
char *UUID_GetHostUUID(void);
char *UUID_GetHostUUIDAlias(void);
