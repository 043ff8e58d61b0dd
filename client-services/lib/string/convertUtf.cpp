/*
 * UTF-32 to UTF-8 conversion for the library's format engine, which turns
 * wide-string arguments into UTF-8 with it. The other directions of the
 * reference converters live beside it as the Unicode layer needs them.
 */
#include "lib/string/convertUtf.h"

namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaxLegalCodePoint = 0x10FFFF;
constexpr uint32_t kSurrogateFirst = 0xD800;
constexpr uint32_t kSurrogateLast = 0xDFFF;

int
Utf8LengthOf(uint32_t codePoint)
{
   if (codePoint < 0x80) {
      return 1;
   }
   if (codePoint < 0x800) {
      return 2;
   }
   if (codePoint < 0x10000) {
      return 3;
   }
   return 4;
}

} // namespace

UnicodeConvertResult
ConvertUtf32ToUtf8(const uint32_t **sourceStart, const uint32_t *sourceEnd, uint8_t **targetStart,
                   uint8_t *targetEnd, UnicodeConvertFlags flags)
{
   static const uint8_t kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
   UnicodeConvertResult result = UNICODE_CONVERT_OK;
   const uint32_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;

      if (ch >= kSurrogateFirst && ch <= kSurrogateLast && flags == UNICODE_CONVERT_STRICT) {
         result = UNICODE_CONVERT_SOURCE_ILLEGAL;
         break;
      }
      bool illegal = ch > kMaxLegalCodePoint;
      if (illegal) {
         ch = kReplacementCharacter;
      }
      int length = Utf8LengthOf(ch);
      if (targetEnd - target < length) {
         result = UNICODE_CONVERT_TARGET_EXHAUSTED;
         break;
      }
      for (int i = length - 1; i > 0; i--) {
         target[i] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
         ch >>= 6;
      }
      target[0] = static_cast<uint8_t>(ch | kLeadMarks[length]);
      target += length;
      source++;
      if (illegal) {
         result = UNICODE_CONVERT_SOURCE_ILLEGAL;
      }
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}
