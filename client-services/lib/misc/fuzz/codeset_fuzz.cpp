/*
 * Fuzz target of the code-set layer: UTF-8 validation, code points and their
 * offsets, normalisation, and conversions between names from a list that
 * mixes the built-in converters' encodings, ICU-only ones and unknown names,
 * with ICU off and on.
 *
 * Checks, beyond the absence of a crash:
 *  - the UTF-8 functions agree with a reading of the standard written apart
 *    from them (fuzzUtf8.h), and with each other (length, offsets, UTF-32);
 *  - with ICU off, every conversion gives what the built-in table says;
 *  - with ICU on, a conversion between Unicode forms converts back, and
 *    validation says valid exactly when a strict conversion succeeds;
 *  - normalisation succeeds on valid text only, and NFC and NFD undo each
 *    other's forms.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzIcu.h"
#include "lib/fuzz/fuzzInput.h"
#include "lib/fuzz/fuzzUtf8.h"
#include "lib/public/codeset.h"
#include "lib/public/dynbuf.h"
#include "lib/public/unicode.h"

namespace {

const char *const kNames[] = {
   "UTF-8",  "utf8",        "UTF-16LE",    "UTF-16BE",     "UTF-16",       "UTF-32LE", "UTF-32BE",
   "UTF-32", "US-ASCII",    "ISO-8859-1",  "latin1",       "windows-1252", "KOI8-R",   "Shift_JIS",
   "EUC-JP", "ISO-2022-JP", "Big5",        "GB18030",      "UTF-7",        "CESU-8",   "SCSU",
   "BOCU-1", "IBM037",      "no-such-set", "also-unknown",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

/* The Unicode forms: a strict conversion between two of them converts back. */
bool
UnicodeForm(const char *name)
{
   for (const char *form : {"UTF-8", "utf8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
      if (strcmp(name, form) == 0) {
         return true;
      }
   }
   return false;
}

/* Encodings of UTF-16 units rather than characters. */
bool
MayHoldLoneSurrogates(const char *name)
{
   for (const char *form : {"UTF-7", "SCSU", "BOCU-1", "CESU-8"}) {
      if (strcmp(name, form) == 0) {
         return true;
      }
   }
   return false;
}

/* The names and policy of the conversion being checked, for the report of a failed check. */
std::string gConversion;

void
Require(bool condition, const char *what, const std::string &input)
{
   if (!condition) {
      fprintf(stderr, "code-set check failed: %s (input of %zu bytes%s)\n", what, input.size(),
              gConversion.c_str());
      abort();
   }
}

/* A conversion's output, or nothing. */
struct Converted {
   bool ok;
   std::string text;
};

Converted
Convert(const char *from, const std::string &input, const char *to, unsigned policy)
{
   char *out = NULL;
   size_t length = 99;
   Converted converted{false, ""};

   if (CodeSet_Convert(from, input.data(), input.size(), to, policy, &out, &length)) {
      Require(out != NULL && memcmp(out + length, "\0\0\0\0", 4) == 0,
              "a converted buffer ends in four zero bytes", input);
      converted = {true, std::string(out, length)};
   } else {
      Require(out == NULL, "a failed conversion returns nothing", input);
   }
   free(out);
   return converted;
}

/* What the built-in converters give: their table, written out. */
Converted
BuiltinReference(UnicodeEncoding from, const std::string &input, UnicodeEncoding to,
                 unsigned policy)
{
   std::vector<uint32_t> points;
   const Converted failed{false, ""};

   if (input.empty()) {
      return {true, ""};
   }
   if (from == to) {
      bool valid = true;
      if (from == UNICODE_ENCODING_UTF8) {
         valid = FuzzUtf8Decode(input, &points);
      } else if (from == UNICODE_ENCODING_UTF16_LE || from == UNICODE_ENCODING_UTF16_BE) {
         valid = input.size() % 2 == 0 &&
                 FuzzUtf16Decode(FuzzUnits16(input, from == UNICODE_ENCODING_UTF16_BE), &points);
      } else if (from == UNICODE_ENCODING_US_ASCII) {
         for (unsigned char c : input) {
            valid = valid && c < 0x80;
         }
      }
      return valid ? Converted{true, input} : failed;
   }
   if (from == UNICODE_ENCODING_UTF8) {
      if (to != UNICODE_ENCODING_UTF16_LE || !FuzzUtf8Decode(input, &points)) {
         return failed;
      }
      return {true, FuzzBytes16(FuzzUtf16Encode(points), false)};
   }
   if (to != UNICODE_ENCODING_UTF8) {
      return failed;
   }
   switch (from) {
      case UNICODE_ENCODING_UTF16_LE:
      case UNICODE_ENCODING_UTF16_BE:
         if (input.size() % 2 != 0 ||
             !FuzzUtf16Decode(FuzzUnits16(input, from == UNICODE_ENCODING_UTF16_BE), &points)) {
            return failed;
         }
         return {true, FuzzUtf8Encode(points)};
      case UNICODE_ENCODING_US_ASCII: {
         std::string text;
         for (unsigned char c : input) {
            if (c < 0x80) {
               text.push_back(static_cast<char>(c));
            } else if (policy == CSGTG_NORMAL) {
               return failed;
            } else if ((policy & 1) != 0) {
               text += "\xEF\xBF\xBD";
            }
         }
         return {true, text};
      }
      case UNICODE_ENCODING_ISO_8859_1:
         for (unsigned char c : input) {
            points.push_back(c);
         }
         return {true, FuzzUtf8Encode(points)};
      default:
         return failed;
   }
}

void
CheckConversions(FuzzInput &in, bool icu, const std::string &input)
{
   const char *from = kNames[in.Below(kNameCount)];
   const char *to = kNames[in.Below(kNameCount)];
   unsigned policy = static_cast<unsigned>(in.Below(icu ? 3 : 6)); /* ICU knows three */
   gConversion = std::string(", ") + from + " to " + to + ", policy " + std::to_string(policy) +
                 (icu ? ", ICU" : "");
   Converted converted = Convert(from, input, to, policy);

   if (!icu) {
      Converted expected = BuiltinReference(Unicode_EncodingNameToEnum(from), input,
                                            Unicode_EncodingNameToEnum(to), policy);
      Require(converted.ok == expected.ok && converted.text == expected.text,
              "a built-in conversion follows the table", input);
      Require(CodeSet_Validate(input.data(), input.size(), from) ==
                 BuiltinReference(Unicode_EncodingNameToEnum(from), input, UNICODE_ENCODING_UTF8,
                                  CSGTG_NORMAL)
                    .ok,
              "valid text is text the built-in converters read", input);
      Require(CodeSet_IsEncodingSupported(from) ==
                 (Unicode_EncodingNameToEnum(from) != UNICODE_ENCODING_UNKNOWN),
              "the built-in converters support the names of the table", input);
      return;
   }
   if (converted.ok && policy == CSGTG_NORMAL && UnicodeForm(from) && UnicodeForm(to)) {
      Converted back = Convert(to, converted.text, from, CSGTG_NORMAL);
      Require(back.ok && back.text == input, "a Unicode form converts back", input);
   }
   /*
    * Validity is what a strict conversion to UTF-16 reads, except in the
    * encodings whose valid text may hold a surrogate alone, which no strict
    * conversion writes.
    */
   bool valid = CodeSet_Validate(input.data(), input.size(), from);
   if (!MayHoldLoneSurrogates(from)) {
      Require(valid == Convert(from, input, "UTF-16LE", CSGTG_NORMAL).ok,
              "valid text is text that converts", input);
   }
   if (valid) {
      Converted utf8 = Convert(from, input, "UTF-8", CSGTG_SUBSTITUTE);
      Require(utf8.ok && FuzzIsUtf8(utf8.text), "valid text converts to UTF-8", input);
   }
}

void
CheckUtf8(FuzzInput &in, const std::string &input)
{
   std::vector<uint32_t> points;
   bool valid = FuzzUtf8Decode(input, &points);

   Require(CodeSet_IsValidUTF8(input.data(), input.size()) == valid,
           "a counted buffer is valid UTF-8 as the standard reads it", input);

   const std::string string = input.substr(0, input.find('\0'));
   valid = FuzzUtf8Decode(string, &points);
   int count = static_cast<int>(points.size());
   Require(CodeSet_IsValidUTF8String(string.c_str()) == valid, "a string is valid UTF-8", input);
   Require(CodeSet_LengthInCodePoints(string.c_str()) == (valid ? count : -1),
           "the length counts code points of valid strings only", input);

   /* Offsets agree with the length: the same strings refused, the same code points counted. */
   std::vector<int> offsets = {0};
   for (size_t at = 0; valid && at < string.size();) {
      uint32_t value;
      at += static_cast<size_t>(FuzzUtf8Sequence(string, at, &value));
      offsets.push_back(static_cast<int>(at));
   }
   for (int k : {-1, 0, 1, 2, count - 1, count, count + 1, static_cast<int>(in.Below(64))}) {
      int expected = k == 0                         ? 0
                     : k < 0 || !valid || k > count ? -1
                                                    : offsets[static_cast<size_t>(k)];
      Require(CodeSet_CodePointOffsetToByteOffset(string.c_str(), k) == expected,
              "an offset is that of the code point counted", input);
   }

   /* The decoder of one sequence follows the lead-byte rules. */
   for (size_t at = 0; at < input.size(); at++) {
      uint32_t expected = 0;
      uint32_t value = 0;
      int length = FuzzUtf8Sequence(input, at, &expected);
      int got = CodeSetDecodeUtf8(input.data() + at, input.data() + input.size(), &value);
      Require(got == length && (length == 0 || value == expected),
              "one sequence decodes by its lead byte", input);
   }

   uint32_t *utf32 = NULL;
   Require(CodeSet_UTF8ToUTF32(string.c_str(), &utf32) == valid, "valid strings give code points",
           input);
   if (valid) {
      Require(std::equal(points.begin(), points.end(), utf32) && utf32[points.size()] == 0,
              "the code points are the string's", input);
      char *back = NULL;
      Require(CodeSet_UTF32ToUTF8(utf32, &back) && back != NULL && string == back,
              "code points convert back", input);
      free(back);
   } else {
      Require(utf32 == NULL, "an invalid string gives no code points", input);
   }
   free(utf32);

   /* Code points from the input, any value: encoded when below 0x110000. */
   std::vector<uint32_t> values;
   for (size_t i = 0; i + 4 <= input.size() && values.size() < 16; i += 4) {
      uint32_t value;
      memcpy(&value, input.data() + i, 4);
      value %= 0x110010; /* mostly code points, some just above them */
      if (value == 0) {
         break;
      }
      values.push_back(value);
   }
   std::vector<uint32_t> terminated = values;
   terminated.push_back(0);
   char *encoded = NULL;
   bool representable = true;
   for (uint32_t value : values) {
      representable = representable && value < 0x110000;
   }
   Require(CodeSet_UTF32ToUTF8(terminated.data(), &encoded) == representable,
           "values below 0x110000 encode", input);
   Require(representable ? encoded != NULL && FuzzUtf8Encode(values) == encoded : encoded == NULL,
           "the encoding is UTF-8's", input);
   free(encoded);
}

void
CheckAscii(FuzzInput &in, const std::string &input)
{
   unsigned policy = static_cast<unsigned>(in.Below(4));
   std::string expected;
   bool ok = true;

   for (size_t at = 0; at < input.size() && ok;) {
      uint32_t value;
      int length = FuzzUtf8Sequence(input, at, &value);
      if (length > 0 && !FuzzIsScalar(value)) {
         length = 0; /* not a character: one byte of an invalid sequence */
      }
      if (length == 1) {
         expected.push_back(input[at]);
      } else if (policy == CSGTG_NORMAL) {
         ok = false;
      } else if ((policy & 1) != 0) {
         expected.push_back('\x1A');
      }
      at += length == 0 ? 1 : static_cast<size_t>(length);
   }
   char *out = NULL;
   size_t length = 0;
   Bool converted = CodeSet_Utf8ToAscii(input.data(), input.size(), policy, &out, &length);
   Require(converted == ok && (!ok || std::string(out, length) == expected),
           "UTF-8 becomes ASCII by the policy", input);
   free(out);
}

/* NFC or NFD of text, appended after a prefix to show the buffer form appends. */
Converted
Normalized(const std::string &input, bool precomposed)
{
   DynBuf db;
   DynBuf_Init(&db);
   DynBuf_Append(&db, "prefix", 6);
   Bool ok = CodeSet_Utf8NormalizeDb(input.data(), input.size(), precomposed, &db);
   std::string text(DynBuf_Get(&db), DynBuf_GetSize(&db));
   DynBuf_Destroy(&db);

   Require(text.compare(0, 6, "prefix") == 0, "normalising appends", input);
   return {ok != FALSE, text.substr(6)};
}

void
CheckNormalization(const std::string &input)
{
   Converted nfc = Normalized(input, true);
   Converted nfd = Normalized(input, false);

   Require(nfc.ok == FuzzIsUtf8(input) && nfd.ok == nfc.ok,
           "normalisation takes exactly the valid texts", input);
   if (!nfc.ok) {
      return;
   }
   Require(FuzzIsUtf8(nfc.text) && FuzzIsUtf8(nfd.text), "normal forms are UTF-8", input);
   Require(Normalized(nfd.text, true).text == nfc.text, "NFC of NFD is NFC", input);
   Require(Normalized(nfc.text, false).text == nfd.text, "NFD of NFC is NFD", input);
   Require(Normalized(nfc.text, true).text == nfc.text, "NFC is stable", input);

   char *out = NULL;
   size_t length = 0;
   Require(CodeSet_Utf8ToPrecomposed(input.data(), input.size(), &out, &length) &&
              std::string(out, length) == nfc.text,
           "the allocating form gives the same text", input);
   free(out);
}

void
CheckUtf16Append(const std::string &input)
{
   std::vector<uint32_t> points;
   bool valid = input.size() % 2 == 0 && FuzzUtf16Decode(FuzzUnits16(input, false), &points);
   DynBuf db;

   DynBuf_Init(&db);
   DynBuf_Append(&db, "prefix", 6);
   Bool ok = CodeSet_Utf16leToUtf8Db(input.data(), input.size(), &db);
   std::string text(DynBuf_Get(&db), DynBuf_GetSize(&db));
   DynBuf_Destroy(&db);
   Require(ok == valid, "UTF-16LE converts when well formed", input);
   Require(text == "prefix" + (valid ? FuzzUtf8Encode(points) : ""),
           "the text is appended, or the buffer left as it was", input);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzSplit input = FuzzSplitInput(data, size, 8);
   bool icu = input.choices.Flag();

   FuzzUseIcu(icu);
   gConversion.clear();
   CheckUtf8(input.choices, input.bytes);
   CheckAscii(input.choices, input.bytes);
   CheckNormalization(input.bytes);
   CheckUtf16Append(input.bytes);
   CheckConversions(input.choices, icu, input.bytes);
   return 0;
}
