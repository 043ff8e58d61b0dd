/*
 * UUIDs of the library. The library's own identifiers mark their kind in
 * their first bytes ("JW" location, "R" random or host, "B"/"P" with a value
 * byte); the host UUID is a SHA-1 of the machine's hardware address (or of
 * its host-name hash when it has none), a location UUID a SHA-1 of the host
 * UUID and a canonical path, so the same file on the same host always has
 * the same one.
 */
#include "lib/public/uuid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/log.h"
#include "lib/public/random.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "platform/digest/Sha1.h"

namespace {

// Creates, formats, parses and classifies 16-byte UUIDs. Library identifiers begin as random bytes
// or a SHA-1 digest, get their kind written over the first byte or two, and leave as spaced text
// that the caller frees. A location UUID digests the host UUID's text, so the host text comes
// first and any change to its format changes every location UUID. The parsers fill their output
// only after the whole text has been accepted. The host text passes through one static buffer that
// each request for it rewrites.
constexpr char kSourceFile[] = "lib/uuid/uuid.cpp";
// Given to Fatal_NotReached in place of the real line, so the message stays the same when code
// above it moves; a test expects this number.
constexpr int kUnknownKindLine = 305;

// Rewritten by each UUIDHostUUID call, so a pointer to it shows one request's text only until the
// next.
char gHostUUID[UUID_MAXLEN];

// Sixteen pairs of digits with fifteen separators, 47 characters in all, the eighth separator
// being a hyphen. The caller frees the text.
char *
SpacedText(const uint8_t b[UUID_SIZE])
{
   return Str_SafeAsprintf(NULL,
                           "%02x %02x %02x %02x %02x %02x %02x %02x-"
                           "%02x %02x %02x %02x %02x %02x %02x %02x",
                           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                           b[12], b[13], b[14], b[15]);
}

/* The host UUID text: "R" and 15 bytes of the SHA-1 of the machine's identity. */
char *
UUIDHostText(void)
{
   uint32_t hostNameHash;
   uint64_t hardwareId;

   Hostinfo_MachineID(&hostNameHash, &hardwareId);
   platform::digest::Sha1Digest digest =
      hardwareId != 0 ? platform::digest::sha1(&hardwareId, sizeof hardwareId)
                      : platform::digest::sha1(&hostNameHash, sizeof hostNameHash);
   digest[0] = 'R';
   return SpacedText(digest.data());
}

// A negative scheme stands for no particular host and gives a fixed text; others give the host
// UUID. The result points into gHostUUID, so callers must not free it.
const char *
UUIDHostUUID(int scheme)
{
   if (scheme < 0) {
      Str_Strcpy(gHostUUID, "00000000", sizeof gHostUUID);
   } else {
      char *text = UUIDHostText();
      Str_Strcpy(gHostUUID, text, sizeof gHostUUID);
      free(text);
   }
   return gHostUUID;
}

uint32_t
BigEndian32(const uint8_t *b)
{
   return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

uint16_t
BigEndian16(const uint8_t *b)
{
   return (uint16_t)(b[0] << 8 | b[1]);
}

} // namespace

Bool
UUID_ParseSpaced(uint8_t out[UUID_SIZE], const char *text)
{
   unsigned v[UUID_SIZE];
   char extra;

   // The last conversion skips blanks and then catches any further character, which makes the
   // count 17. Only exactly sixteen is accepted, so trailing blanks pass and trailing text
   // doesn't.
   int converted = sscanf(text, "%x %x %x %x %x %x %x %x-%x %x %x %x %x %x %x %x %c", &v[0], &v[1],
                          &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11],
                          &v[12], &v[13], &v[14], &v[15], &extra);
   if (converted != (int)UUID_SIZE) {
      return FALSE;
   }
   // %x takes any number of digits, so "1ff" arrives here as 0x1ff and has to be refused.
   for (size_t i = 0; i < UUID_SIZE; i++) {
      if (v[i] > 0xFF) {
         return FALSE;
      }
   }
   for (size_t i = 0; i < UUID_SIZE; i++) {
      out[i] = (uint8_t)v[i];
   }
   return TRUE;
}

// Returns the caller's buffer, or NULL without touching it when the text doesn't parse. The result
// takes 36 characters and a terminator.
char *
UUID_SpacedToStandard(const char *spaced, char *buffer, size_t size)
{
   uint8_t b[UUID_SIZE];

   if (!UUID_ParseSpaced(b, spaced)) {
      return NULL;
   }
   Str_Sprintf(buffer, size, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
               b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
               b[13], b[14], b[15]);
   return buffer;
}

Bool
UUID_ParseStandard(UUIDGuid *out, const char *text)
{
   unsigned data1;
   unsigned short data2, data3;
   unsigned b[8];

   // The second scan starts at character 18, so shorter text must be refused before that.
   if (strlen(text) < 36) {
      return FALSE;
   }
   if (sscanf(text, "%x-%hx-%hx", &data1, &data2, &data3) != 3) {
      return FALSE;
   }
   // Character 18 is the third hyphen. Reading two digits at a time from there keeps the last
   // eight bytes apart.
   if (sscanf(text + 18, "-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
              &b[6], &b[7]) != 8) {
      return FALSE;
   }
   // %2x also accepts a sign, so "-1" would scan as a huge unsigned value; this refuses it.
   for (unsigned value : b) {
      if (value > 0xFF) {
         return FALSE;
      }
   }
   out->data1 = data1;
   out->data2 = data2;
   out->data3 = data3;
   for (size_t i = 0; i < 8; i++) {
      out->data4[i] = (uint8_t)b[i];
   }
   return TRUE;
}

Bool
UUID_ParseStandardBytes(UUIDGuid *out, const char *text)
{
   if (!UUID_ParseStandard(out, text)) {
      return FALSE;
   }
   // On a little-endian machine the swap puts the bytes in text order: 0x00112233 then lies in
   // memory as 00 11 22 33. data4 is a byte array and needs none.
   out->data1 = __builtin_bswap32(out->data1);
   out->data2 = __builtin_bswap16(out->data2);
   out->data3 = __builtin_bswap16(out->data3);
   return TRUE;
}

char *
UUID_FormatSpaced(const uint8_t bytes[UUID_SIZE])
{
   return SpacedText(bytes);
}

int
UUID_Kind(const uint8_t bytes[UUID_SIZE])
{
   // A location needs both letters: a J followed by anything but W counts as another kind.
   if (bytes[0] == 'J' && bytes[1] == 'W') {
      return UUID_KIND_LOCATION;
   }
   switch (bytes[0]) {
      case 'R':
         return UUID_KIND_RANDOM;
      case 'B':
         return UUID_KIND_B;
      case 'P':
         return UUID_KIND_P;
      default:
         return UUID_KIND_OTHER;
   }
}

Bool
UUID_HasKindValue(const uint8_t bytes[UUID_SIZE], uint8_t value)
{
   return (bytes[0] == 'P' || bytes[0] == 'B') && bytes[1] == value;
}

// Digests the host text and then the canonical path, so two spellings of one file agree. The
// caller frees the result. Schemes from 0 to 2 behave alike, and 3 or more gives NULL with a
// warning.
char *
UUID_CreateLocation(const char *path, int scheme)
{
   if (scheme >= 3) {
      Warning("%s: Unknown scheme control value %d\n", "UUID_CreateLocation", scheme);
      return NULL;
   }
   const char *host = UUIDHostUUID(scheme);
   char *canonical = Util_GetCanonicalPath(path);
   if (canonical == NULL) {
      Log("UUID: couldn't get canonical path\n");
   }
   // When the path can't be resolved the given spelling is digested, so two spellings may then
   // give different UUIDs.
   const char *named = canonical != NULL ? canonical : path;

   platform::digest::Sha1Context context;
   context.update(host, strlen(host));
   context.update(named, strlen(named));
   platform::digest::Sha1Digest digest = context.final();
   // Must come after the digest, as named may point to this text.
   free(canonical);
   digest[0] = 'J';
   digest[1] = 'W';
   return SpacedText(digest.data());
}

char *
UUID_CreateRandom(void)
{
   uint8_t bytes[UUID_SIZE];

   if (!RandomBytesPosix(sizeof bytes, bytes)) {
      return NULL;
   }
   bytes[0] = 'R';
   return SpacedText(bytes);
}

// Writes only the kind's mark over random bytes, so even the location kind here has no tie to a
// path. The value is used for the B and P kinds alone. Returns NULL when no random bytes could be
// had.
char *
UUID_CreateOfKind(uint8_t value, int kind)
{
   uint8_t bytes[UUID_SIZE];

   if (!RandomBytesPosix(sizeof bytes, bytes)) {
      return NULL;
   }
   switch (kind) {
      case UUID_KIND_LOCATION:
         bytes[0] = 'J';
         bytes[1] = 'W';
         break;
      case UUID_KIND_RANDOM:
         bytes[0] = 'R';
         break;
      case UUID_KIND_B:
         bytes[0] = 'B';
         bytes[1] = value;
         break;
      case UUID_KIND_P:
         bytes[0] = 'P';
         bytes[1] = value;
         break;
      default:
         Fatal_NotReached(kSourceFile, kUnknownKindLine);
   }
   return SpacedText(bytes);
}

Bool
UUID_GenerateV4(uint8_t out[UUID_SIZE])
{
   if (!RandomBytesPosix(UUID_SIZE, out)) {
      return FALSE;
   }
   // The upper half of byte 6 becomes the version, 4, and the lower half stays random: 0xAB turns
   // into 0x4B.
   out[6] = (uint8_t)((out[6] & 0x0F) | 0x40);
   // The top two bits become binary 10 and six stay random, so 0xFF turns into 0xBF.
   out[8] = (uint8_t)((out[8] & 0x3F) | 0x80);
   return TRUE;
}

Bool
UUID_GenerateV4Guid(UUIDGuid *out)
{
   uint8_t bytes[UUID_SIZE];

   if (!UUID_GenerateV4(bytes)) {
      return FALSE;
   }
   // Reading the fields with the highest byte first puts the version from byte 6 at the top of
   // data3, whatever the machine's byte order.
   out->data1 = BigEndian32(bytes);
   out->data2 = BigEndian16(bytes + 4);
   out->data3 = BigEndian16(bytes + 6);
   memcpy(out->data4, bytes + 8, sizeof out->data4);
   return TRUE;
}

// Copies the text out of the static buffer, so the caller owns it and later calls can't change it.
char *
UUID_GetHostUUID(void)
{
   return Util_SafeStrdup(UUIDHostUUID(0));
}

char *
UUID_GetHostUUIDAlias(void)
{
   return UUID_GetHostUUID();
}
