/*
 * The reference converters between UTF-32, UTF-16 and UTF-8. The format
 * engine turns wide-string arguments into UTF-8 with the first; the others
 * complete the set for the Unicode layer. Decoding keeps one character per
 * step: read it (or find it illegal), check the room, then write it.
 */
#include "lib/string/convertUtf.h"

namespace {

// Converts text between UTF-8, UTF-16 and UTF-32 and checks UTF-8 sequences. Five of the
// directions run through the Convert template, which pairs one decoder with one encoder: the
// decoder reports a character or a problem with the units to skip, and the encoder writes the
// character whole or not at all. ConvertUtf32ToUtf8 has a loop of its own because it treats
// surrogates and oversized values differently. Nothing is kept between calls; progress lives in
// the caller's two start pointers, which are written back on success and on failure, so a stopped
// conversion can be resumed from them.
constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaxLegalCodePoint = 0x10FFFF;
constexpr uint32_t kSurrogateFirst = 0xD800;
constexpr uint32_t kSurrogateLast = 0xDFFF;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
// The largest value that fits one UTF-16 unit; anything above needs a surrogate pair.
constexpr uint32_t kMaxBmp = 0xFFFF;

bool
IsSurrogate(uint32_t ch)
{
   return ch >= kSurrogateFirst && ch <= kSurrogateLast;
}

/* Continuation bytes that follow a lead byte; 0 for ASCII and stray continuation bytes. */
int
TrailingBytes(uint8_t lead)
{
   // Stray continuation bytes (0x80 to 0xBF) count as length 1 here, and IsLegalUtf8 rejects them
   // later by their lead value.
   if (lead < 0xC0) {
      return 0;
   }
   if (lead < 0xE0) {
      return 1;
   }
   if (lead < 0xF0) {
      return 2;
   }
   if (lead < 0xF8) {
      return 3;
   }
   // Leads from 0xF8 up give total lengths of 5 or 6, which IsLegalUtf8 refuses.
   return lead < 0xFC ? 4 : 5;
}

// The limits follow the payload bits: 7 in one byte, 11 in two, 16 in three. Values above U+10FFFF
// would also get 4, so callers replace or reject them first.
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
   // Indexed by sequence length, so entry 1 adds no mark to an ASCII byte.
   static const uint8_t kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
   UnicodeConvertResult result = UNICODE_CONVERT_OK;
   const uint32_t *source = *sourceStart;
   uint8_t *target = *targetStart;

   while (source < sourceEnd) {
      uint32_t ch = *source;

      // Only strict mode stops here; a lenient call lets the surrogate through to be encoded as
      // three bytes.
      if (ch >= kSurrogateFirst && ch <= kSurrogateLast && flags == UNICODE_CONVERT_STRICT) {
         result = UNICODE_CONVERT_SOURCE_ILLEGAL;
         break;
      }
      // Replacement does not depend on flags: even a strict conversion writes U+FFFD for an
      // oversized value and goes on.
      bool illegal = ch > kMaxLegalCodePoint;
      if (illegal) {
         ch = kReplacementCharacter;
      }
      int length = Utf8LengthOf(ch);
      // The room is checked before any byte is written, so the target never ends in a partial
      // sequence.
      if (targetEnd - target < length) {
         result = UNICODE_CONVERT_TARGET_EXHAUSTED;
         break;
      }
      // Fills from the last byte back, six bits at a time. U+20AC has length 3: 0xAC, then 0x82,
      // and the remaining 2 joins the mark 0xE0 as 0xE2.
      for (int i = length - 1; i > 0; i--) {
         target[i] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
         ch >>= 6;
      }
      target[0] = static_cast<uint8_t>(ch | kLeadMarks[length]);
      target += length;
      source++;
      if (illegal) {
         // The error is remembered while the loop goes on, but running out of room later replaces
         // it with TARGET_EXHAUSTED.
         result = UNICODE_CONVERT_SOURCE_ILLEGAL;
      }
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

namespace {

/* One decoded source character, or why there is none. */
struct Decoded {
   UnicodeConvertResult problem; // OK when ch holds a character
   uint32_t ch;
   int units; // source units it took (a problem: units to skip in lenient mode)
};

// Needs at least one unit at source. A high surrogate as the last unit is reported as exhausted
// rather than illegal, since its partner may come with more input.
Decoded
DecodeUtf16(const uint16_t *source, const uint16_t *sourceEnd)
{
   uint32_t ch = source[0];

   if (ch >= kSurrogateFirst && ch <= kHighSurrogateLast) {
      if (source + 1 >= sourceEnd) {
         return {UNICODE_CONVERT_SOURCE_EXHAUSTED, 0, 1};
      }
      uint32_t low = source[1];
      if (low < kLowSurrogateFirst || low > kSurrogateLast) {
         // Only the high surrogate is skipped, so the unit after it is decoded afresh and not
         // lost.
         return {UNICODE_CONVERT_SOURCE_ILLEGAL, 0, 1};
      }
      // Each half carries ten bits: 0xD83D 0xDE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
      return {UNICODE_CONVERT_OK,
              ((ch - kSurrogateFirst) << 10) + (low - kLowSurrogateFirst) + 0x10000, 2};
   }
   // High surrogates were handled above, so this catches a low one without its partner.
   if (IsSurrogate(ch)) {
      return {UNICODE_CONVERT_SOURCE_ILLEGAL, 0, 1};
   }
   return {UNICODE_CONVERT_OK, ch, 1};
}

// Needs at least one byte at source. An illegal sequence takes one unit only, so 0xC3 0x41 becomes
// U+FFFD followed by 'A' in lenient mode.
Decoded
DecodeUtf8(const uint8_t *source, const uint8_t *sourceEnd)
{
   static const uint32_t kOffsets[6] = {0x00000000, 0x00003080, 0x000E2080,
                                        0x03C82080, 0xFA082080, 0x82082080};
   int extra = TrailingBytes(source[0]);

   if (extra >= sourceEnd - source) {
      /* Cut off, unless what is there is already wrong. */
      for (const uint8_t *p = source + 1; p < sourceEnd; p++) {
         if ((*p & 0xC0) != 0x80) {
            return {UNICODE_CONVERT_SOURCE_ILLEGAL, 0, 1};
         }
      }
      // These leads cannot begin a legal sequence, so more input would not help.
      if (source[0] > 0xF4 || (source[0] >= 0x80 && source[0] < 0xC2)) {
         return {UNICODE_CONVERT_SOURCE_ILLEGAL, 0, 1};
      }
      return {UNICODE_CONVERT_SOURCE_EXHAUSTED, 0, 1};
   }
   if (!IsLegalUtf8(source, extra + 1)) {
      return {UNICODE_CONVERT_SOURCE_ILLEGAL, 0, 1};
   }
   uint32_t ch = 0;
   for (int i = 0; i <= extra; i++) {
      // Adds whole bytes, marker bits included; one subtraction of the offset for this length
      // removes them all. For 0xC3 0xA9 the sum is 0x3169, less 0x3080 is 0xE9.
      ch = (ch << 6) + source[i];
   }
   return {UNICODE_CONVERT_OK, ch - kOffsets[extra], extra + 1};
}

// The unnamed end parameter gives it the signature Convert calls; one unit is a whole character,
// so it never reports exhaustion.
Decoded
DecodeUtf32(const uint32_t *source, const uint32_t *)
{
   uint32_t ch = *source;

   if (IsSurrogate(ch) || ch > kMaxLegalCodePoint) {
      return {UNICODE_CONVERT_SOURCE_ILLEGAL, 0, 1};
   }
   return {UNICODE_CONVERT_OK, ch, 1};
}

/* Writes ch; false when it does not fit. */
bool
EncodeUtf8(uint32_t ch, uint8_t **target, uint8_t *targetEnd)
{
   static const uint8_t kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
   int length = Utf8LengthOf(ch);

   if (targetEnd - *target < length) {
      return false;
   }
   uint8_t *out = *target;
   for (int i = length - 1; i > 0; i--) {
      out[i] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
      ch >>= 6;
   }
   out[0] = static_cast<uint8_t>(ch | kLeadMarks[length]);
   *target += length;
   return true;
}

// Surrogate values do not reach it, as the decoders paired with it reject them.
bool
EncodeUtf16(uint32_t ch, uint16_t **target, uint16_t *targetEnd)
{
   if (ch <= kMaxBmp) {
      if (*target >= targetEnd) {
         return false;
      }
      *(*target)++ = static_cast<uint16_t>(ch);
      return true;
   }
   // Room for both halves is required first, so a pair is never split at the end of the target.
   if (targetEnd - *target < 2) {
      return false;
   }
   // Leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, then 0xD83D and 0xDE00.
   ch -= 0x10000;
   *(*target)++ = static_cast<uint16_t>((ch >> 10) + kSurrogateFirst);
   *(*target)++ = static_cast<uint16_t>((ch & 0x3FF) + kLowSurrogateFirst);
   return true;
}

bool
EncodeUtf32(uint32_t ch, uint32_t **target, uint32_t *targetEnd)
{
   if (*target >= targetEnd) {
      return false;
   }
   *(*target)++ = ch;
   return true;
}

/* The loop every converter shares: decode, replace or stop, encode. */
template <typename Source, typename Target, typename Decode, typename Encode>
UnicodeConvertResult
Convert(const Source **sourceStart, const Source *sourceEnd, Target **targetStart,
        Target *targetEnd, UnicodeConvertFlags flags, Decode decode, Encode encode)
{
   UnicodeConvertResult result = UNICODE_CONVERT_OK;
   const Source *source = *sourceStart;
   Target *target = *targetStart;

   while (source < sourceEnd) {
      Decoded decoded = decode(source, sourceEnd);
      // Stops lenient conversions too; the source stays at the cut-off sequence so the caller can
      // supply the rest.
      if (decoded.problem == UNICODE_CONVERT_SOURCE_EXHAUSTED) {
         result = decoded.problem;
         break;
      }
      bool illegal = decoded.problem == UNICODE_CONVERT_SOURCE_ILLEGAL;
      if (illegal && flags == UNICODE_CONVERT_STRICT) {
         result = UNICODE_CONVERT_SOURCE_ILLEGAL;
         break;
      }
      if (!encode(illegal ? kReplacementCharacter : decoded.ch, &target, targetEnd)) {
         result = UNICODE_CONVERT_TARGET_EXHAUSTED;
         break;
      }
      // Advances only after a successful write, so a character without room is still unread. Every
      // decoder takes at least one unit, which guarantees the loop ends.
      source += decoded.units;
      if (illegal) {
         result = UNICODE_CONVERT_SOURCE_ILLEGAL;
      }
   }
   *sourceStart = source;
   *targetStart = target;
   return result;
}

} // namespace

UnicodeConvertResult
ConvertUtf32ToUtf16(const uint32_t **sourceStart, const uint32_t *sourceEnd, uint16_t **targetStart,
                    uint16_t *targetEnd, UnicodeConvertFlags flags)
{
   return Convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, DecodeUtf32, EncodeUtf16);
}

UnicodeConvertResult
ConvertUtf16ToUtf32(const uint16_t **sourceStart, const uint16_t *sourceEnd, uint32_t **targetStart,
                    uint32_t *targetEnd, UnicodeConvertFlags flags)
{
   return Convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, DecodeUtf16, EncodeUtf32);
}

UnicodeConvertResult
ConvertUtf16ToUtf8(const uint16_t **sourceStart, const uint16_t *sourceEnd, uint8_t **targetStart,
                   uint8_t *targetEnd, UnicodeConvertFlags flags)
{
   return Convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, DecodeUtf16, EncodeUtf8);
}

UnicodeConvertResult
ConvertUtf8ToUtf16(const uint8_t **sourceStart, const uint8_t *sourceEnd, uint16_t **targetStart,
                   uint16_t *targetEnd, UnicodeConvertFlags flags)
{
   return Convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, DecodeUtf8, EncodeUtf16);
}

UnicodeConvertResult
ConvertUtf8ToUtf32(const uint8_t **sourceStart, const uint8_t *sourceEnd, uint32_t **targetStart,
                   uint32_t *targetEnd, UnicodeConvertFlags flags)
{
   return Convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, DecodeUtf8, EncodeUtf32);
}

// The caller supplies length, normally from the lead byte, and must have that many bytes readable.
// The second byte is checked apart from the later ones because its range depends on the lead.
bool
IsLegalUtf8(const uint8_t *bytes, int length)
{
   if (length < 1 || length > 4) {
      return false;
   }
   uint8_t lead = bytes[0];
   for (int i = length - 1; i >= 2; i--) {
      if (bytes[i] < 0x80 || bytes[i] > 0xBF) {
         return false;
      }
   }
   if (length >= 2) {
      uint8_t second = bytes[1];
      if (second > 0xBF) {
         return false;
      }
      switch (lead) {
         // A smaller second byte would encode a value below U+0800, which has a shorter form.
         case 0xE0:
            if (second < 0xA0) {
               return false;
            }
            break;
         // A larger second byte would encode a surrogate, U+D800 to U+DFFF.
         case 0xED:
            if (second > 0x9F) {
               return false;
            }
            break;
         // A smaller second byte would encode a value below U+10000, which fits three bytes.
         case 0xF0:
            if (second < 0x90) {
               return false;
            }
            break;
         // A larger second byte would pass U+10FFFF.
         case 0xF4:
            if (second > 0x8F) {
               return false;
            }
            break;
         default:
            if (second < 0x80) {
               return false;
            }
      }
   }
   // Rejects stray continuation bytes, and 0xC0 and 0xC1, which could only encode ASCII in two
   // bytes.
   if (lead >= 0x80 && lead < 0xC2) {
      return false;
   }
   return lead <= 0xF4;
}

// The lead byte is read before end is consulted, so the range must not be empty.
bool
IsLegalUtf8Sequence(const uint8_t *bytes, const uint8_t *end)
{
   int length = TrailingBytes(bytes[0]) + 1;

   if (length > end - bytes) {
      return false;
   }
   return IsLegalUtf8(bytes, length);
}
