/*
 * Base64 encoding and decoding over the standard alphabet. Decoding runs a
 * 6-bit accumulator fed through a 256-entry class table, so white space is
 * skipped and the first "=" or NUL ends the input without a second pass.
 */
#include "lib/public/base64.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Turns bytes into padded Base64 text and back, with wrappers around one encoder and one decoder.
// The Easy variants measure first, allocate the result and leave the caller to free it, while the
// plain variants write into the caller's buffer and fail when it is too small. kAlphabet drives
// encoding directly and also fills kDecode, so both directions share one definition of the
// characters. The size helpers have to agree with the loops they serve, as the allocations rest on
// them.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The classes are negative, so a table value of 0 or more is the character's 6 bits.
enum : int8_t { CLASS_INVALID = -1, CLASS_SPACE = -2, CLASS_END = -3 };

struct DecodeTable {
   int8_t classOf[256];
   DecodeTable()
   {
      memset(classOf, CLASS_INVALID, sizeof classOf);
      for (int i = 0; i < 64; i++) {
         classOf[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
      }
      for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
         classOf[c] = CLASS_SPACE;
      }
      classOf[static_cast<unsigned char>('=')] = CLASS_END;
      classOf[0] = CLASS_END;
   }
};

const DecodeTable kDecode;

} // namespace

Bool
Base64_Encode(const uint8_t *source, size_t length, char *out, size_t outSize, size_t *outLength)
{
   *outLength = 0;
   // The needed size counts the final zero byte, so 5 input bytes take 9: two groups of four
   // characters and the terminator.
   if (outSize == 0 || Base64_EncodedLength(source, length) > outSize) {
      return FALSE;
   }
   char *p = out;
   size_t i = 0;
   for (; i + 3 <= length; i += 3) {
      uint32_t group = (uint32_t{source[i]} << 16) | (uint32_t{source[i + 1]} << 8) | source[i + 2];
      *p++ = kAlphabet[group >> 18];
      *p++ = kAlphabet[(group >> 12) & 63];
      *p++ = kAlphabet[(group >> 6) & 63];
      *p++ = kAlphabet[group & 63];
   }
   // Left-over bits are padded with zeros on the right: the single byte 0x4D gives 19 and 16,
   // hence "TQ==", and 0x4D 0x61 gives "TWE=".
   if (length - i == 1) {
      *p++ = kAlphabet[source[i] >> 2];
      *p++ = kAlphabet[(source[i] & 3) << 4];
      *p++ = '=';
      *p++ = '=';
   } else if (length - i == 2) {
      *p++ = kAlphabet[source[i] >> 2];
      *p++ = kAlphabet[((source[i] & 3) << 4) | (source[i + 1] >> 4)];
      *p++ = kAlphabet[(source[i + 1] & 15) << 2];
      *p++ = '=';
   }
   *p = '\0';
   *outLength = static_cast<size_t>(p - out);
   return TRUE;
}

size_t
Base64_EncodedLength(const uint8_t *, size_t length)
{
   return (length + 2) / 3 * 4 + 1;
}

Bool
Base64_EasyEncode(const uint8_t *source, size_t length, char **text)
{
   size_t size = Base64_EncodedLength(source, length);
   size_t written;

   *text = static_cast<char *>(malloc(size));
   if (*text == NULL) {
      return FALSE;
   }
   if (!Base64_Encode(source, length, *text, size, &written)) {
      free(*text);
      *text = NULL;
      return FALSE;
   }
   return TRUE;
}

Bool
Base64_Decode(const char *text, uint8_t *out, size_t outSize, size_t *outLength)
{
   return Base64_DecodeCounted(text, strlen(text), out, outSize, outLength);
}

// On failure *outLength stays 0, though out may already hold some bytes.
Bool
Base64_DecodeCounted(const char *text, size_t length, uint8_t *out, size_t outSize,
                     size_t *outLength)
{
   uint32_t accumulator = 0;
   int bits = 0;
   size_t written = 0;

   *outLength = 0;
   for (size_t i = 0; i < length; i++) {
      int8_t value = kDecode.classOf[static_cast<unsigned char>(text[i])];
      if (value == CLASS_END) {
         break;
      }
      if (value == CLASS_SPACE) {
         continue;
      }
      if (value == CLASS_INVALID) {
         return FALSE;
      }
      accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
      bits += 6;
      // After each step bits is 0, 2, 4 or 6, the count of low bits not yet written. For "TQ=="
      // the second character brings it to 12, the byte 0x4D goes out, and the last 4 bits are
      // dropped unchecked when the input ends.
      if (bits >= 8) {
         bits -= 8;
         if (written >= outSize) {
            return FALSE;
         }
         out[written++] = static_cast<uint8_t>(accumulator >> bits);
      }
   }
   *outLength = written;
   return TRUE;
}

size_t
Base64_DecodedLength(const char *text, size_t length)
{
   size_t decoded = length / 4 * 3;

   // Guards the two reads from the end; "TWE=" gives 3 - 1 = 2.
   if (length >= 4) {
      decoded -= (text[length - 1] == '=') + (text[length - 2] == '=');
   }
   return decoded;
}

/*
 * The bytes the decoder writes for text: 6 bits for each alphabet character
 * before the end of the input, whole bytes only. Unlike Base64_DecodedLength
 * it needs no padding and counts no white space, so every text that
 * Base64_Decode accepts fits.
 */
static size_t
DecodedSize(const char *text, size_t length)
{
   size_t characters = 0;

   for (size_t i = 0; i < length; i++) {
      int8_t value = kDecode.classOf[static_cast<unsigned char>(text[i])];
      if (value == CLASS_END) {
         break;
      }
      characters += value >= 0;
   }
   return characters * 6 / 8;
}

Bool
Base64_EasyDecode(const char *text, uint8_t **data, size_t *dataLength)
{
   size_t length = strlen(text);
   size_t size = DecodedSize(text, length);

   *data = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
   // Empty text still gets a one-byte block, so a NULL here means that the allocation failed.
   if (*data == NULL || !Base64_DecodeCounted(text, length, *data, size, dataLength)) {
      free(*data);
      *data = NULL;
      *dataLength = 0;
      return FALSE;
   }
   return TRUE;
}

// *outSize is the capacity on entry and the decoded length on success. Decoding goes to a
// temporary block first, so out and *outSize keep their values when text is malformed or too long.
Bool
Base64_DecodeToBuffer(const char *text, uint8_t *out, size_t *outSize)
{
   uint8_t *data;
   size_t length;

   if (!Base64_EasyDecode(text, &data, &length)) {
      return FALSE;
   }
   Bool fits = length <= *outSize;
   if (fits) {
      memcpy(out, data, length);
      *outSize = length;
   }
   free(data);
   return fits;
}

// Checks characters only: "=" passes at any position, and white space, which the decoder skips, is
// refused.
Bool
Base64_IsValid(const char *text, size_t length)
{
   for (size_t i = 0; i < length; i++) {
      int8_t value = kDecode.classOf[static_cast<unsigned char>(text[i])];
      if (value < 0 && text[i] != '=') {
         return FALSE;
      }
   }
   return TRUE;
}
