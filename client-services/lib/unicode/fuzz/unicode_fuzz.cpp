/*
 * Fuzz target of the Unicode layer, with the code-set layer's ICU converters
 * off and on: text read in from every encoding of the table, library text
 * written out to every encoding, the escapes, the code-point string
 * operations and the encoding names.
 *
 * Reading foreign text in is fatal when the text is invalid, so text is read
 * in only after Unicode_IsBufferValid has called it valid; that a valid
 * buffer then converts is itself a check. Library text is UTF-8 by contract,
 * so the text this target writes out is made valid first.
 *
 * Checks, beyond the absence of a crash:
 *  - a valid buffer converts, to UTF-8, and converts back; in the Unicode
 *    forms and the two 8-bit sets it gives exactly the text the standard's
 *    reading gives (fuzzUtf8.h);
 *  - what is written out is valid in its encoding, fits the bound of
 *    Unicode_BytesRequired and reads back; a bounded copy is a prefix that
 *    splits no character;
 *  - escaped buffers read back; unescaped text is the characters named;
 *  - every string operation gives what the same operation on a vector of
 *    code points gives, for any start and length up to PTRDIFF_MAX.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzIcu.h"
#include "lib/fuzz/fuzzInput.h"
#include "lib/fuzz/fuzzUtf8.h"
#include "lib/public/unicode.h"
#include "lib/unicode/fuzz/unicodeFuzz.h"

namespace {

/* Bytes of one unit of the encoding's terminator. */
size_t
UnitSize(UnicodeEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   return encoding >= 1 && encoding <= 3 ? 2 : encoding >= 4 && encoding <= 6 ? 4 : 1;
}

/*
 * The text the standard's reading of an encoding gives, for the Unicode
 * forms and the two 8-bit sets; false for other encodings or invalid bytes.
 */
bool
ReadAs(UnicodeEncoding encoding, const std::string &bytes, std::string *text)
{
   std::vector<uint32_t> points;

   switch (Unicode_ResolveEncoding(encoding)) {
      case UNICODE_ENCODING_UTF8:
         if (!FuzzIsUtf8(bytes)) {
            return false;
         }
         *text = bytes;
         return true;
      case UNICODE_ENCODING_UTF16_LE:
      case UNICODE_ENCODING_UTF16_BE:
         if (bytes.size() % 2 != 0 ||
             !FuzzUtf16Decode(FuzzUnits16(bytes, encoding == UNICODE_ENCODING_UTF16_BE), &points)) {
            return false;
         }
         break;
      case UNICODE_ENCODING_UTF32_LE:
      case UNICODE_ENCODING_UTF32_BE:
         if (bytes.size() % 4 != 0) {
            return false;
         }
         for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t value = 0;
            for (size_t k = 0; k < 4; k++) {
               size_t at = encoding == UNICODE_ENCODING_UTF32_LE ? i + 3 - k : i + k;
               value = (value << 8) | static_cast<unsigned char>(bytes[at]);
            }
            if (!FuzzIsScalar(value)) {
               return false;
            }
            points.push_back(value);
         }
         break;
      case UNICODE_ENCODING_US_ASCII:
      case UNICODE_ENCODING_ISO_8859_1:
         for (unsigned char c : bytes) {
            if (encoding == UNICODE_ENCODING_US_ASCII && c >= 0x80) {
               return false;
            }
            points.push_back(c);
         }
         break;
      default:
         return false;
   }
   *text = FuzzUtf8Encode(points);
   return true;
}

/* Text the library may hold: valid UTF-8 without NUL (each invalid byte made a '?'). */
std::string
LibraryText(const std::string &bytes)
{
   std::string text;

   for (size_t at = 0; at < bytes.size();) {
      uint32_t value;
      int length = FuzzUtf8Sequence(bytes, at, &value);
      if (length == 0 || !FuzzIsScalar(value)) {
         text.push_back('?');
         at++;
      } else {
         if (value != 0) {
            text.append(bytes, at, static_cast<size_t>(length));
         }
         at += static_cast<size_t>(length);
      }
   }
   return text;
}

void
CheckEscapes(const std::string &bytes, UnicodeEncoding encoding)
{
   std::string escaped =
      Take(Unicode_EscapeBuffer(bytes.data(), static_cast<ptrdiff_t>(bytes.size()), encoding));
   std::string back;
   for (size_t i = 0; i < escaped.size(); i++) {
      unsigned char c = static_cast<unsigned char>(escaped[i]);
      Require(c >= 0x20 && c < 0x7F, "an escaped buffer is printable ASCII", bytes);
      if (c == '\\') {
         Require(escaped.compare(i, 2, "\\x") == 0 && i + 3 < escaped.size() + 1,
                 "a backslash starts an escape", bytes);
         back.push_back(static_cast<char>(std::stoi(escaped.substr(i + 2, 2), NULL, 16)));
         i += 3;
      } else {
         back.push_back(static_cast<char>(c));
      }
   }
   Require(back == bytes, "an escaped buffer reads back", bytes);
}

void
CheckReadingIn(FuzzInput &in, bool icu, const std::string &bytes)
{
   UnicodeEncoding encoding = static_cast<UnicodeEncoding>(in.Below(UNICODE_ENCODING_MAX + 1)) - 1;
   bool valid = Unicode_IsBufferValid(bytes.data(), static_cast<ptrdiff_t>(bytes.size()), encoding);

   CheckEscapes(bytes, encoding);

   /* Measured to its terminator (a whole zero unit after the last whole unit), the same buffer. */
   size_t unit = UnitSize(encoding);
   std::string terminated = bytes + std::string(unit - bytes.size() % unit + unit, '\0');
   size_t measured = Unicode_LengthInBytes(terminated.data(), encoding);
   size_t expected = 0;
   while (terminated.compare(expected, unit, std::string(unit, '\0')) != 0) {
      expected += unit;
   }
   Require(measured == expected, "the length runs to the first zero unit", bytes);
   Require(Unicode_IsBufferValid(terminated.data(), -1, encoding) ==
              Unicode_IsBufferValid(terminated.data(), static_cast<ptrdiff_t>(measured), encoding),
           "a length of -1 is the measured length", bytes);

   std::string reference;
   bool standard = ReadAs(encoding, bytes, &reference);
   UnicodeEncoding resolved = Unicode_ResolveEncoding(encoding);
   bool readsBuiltin = resolved == UNICODE_ENCODING_UTF8 || resolved == UNICODE_ENCODING_UTF16_LE ||
                       resolved == UNICODE_ENCODING_UTF16_BE ||
                       resolved == UNICODE_ENCODING_US_ASCII ||
                       resolved == UNICODE_ENCODING_ISO_8859_1;
   if (standard && (icu || readsBuiltin)) {
      Require(valid, "text the standard reads is valid", bytes);
   }
   if (!valid) {
      return;
   }
   std::string text =
      Take(Unicode_AllocWithLength(bytes.data(), static_cast<ptrdiff_t>(bytes.size()), encoding));
   Require(FuzzIsUtf8(text), "text read in is UTF-8", bytes);
   if (!standard) {
      return;
   }
   /* The C string ends at the first NUL of the text; only a whole text converts back whole. */
   bool whole = reference.find('\0') == std::string::npos;
   Require(text == reference.substr(0, reference.find('\0')),
           "text read in is what the standard reads", bytes);
   if (!whole) {
      return;
   }
   size_t length = 0;
   void *out = Unicode_GetAllocBytes(text.c_str(), encoding, -1, &length);
   bool builtin = resolved == UNICODE_ENCODING_UTF8 || resolved == UNICODE_ENCODING_UTF16_LE ||
                  resolved == UNICODE_ENCODING_US_ASCII;
   if (icu || builtin) {
      Require(out != NULL && std::string(static_cast<char *>(out), length) == bytes,
              "text read in converts back", bytes);
   }
   free(out);
}

/* A bounded copy is a prefix of the whole conversion that splits no character. */
void
CheckCopy(FuzzInput &in, const std::string &text, UnicodeEncoding encoding, const void *whole,
          size_t wholeLength)
{
   size_t maxBytes = static_cast<size_t>(in.Below(wholeLength + 8));
   std::vector<char> buffer(maxBytes == 0 ? 1 : maxBytes, '\x7F');
   size_t copied = 99;
   Bool all = Unicode_CopyBytes(buffer.data(), text.c_str(), maxBytes, &copied, encoding);
   UnicodeEncoding resolved = Unicode_ResolveEncoding(encoding);

   if (maxBytes == 0) {
      Require(all == text.empty() && copied == 0, "no room copies nothing", text);
      return;
   }
   if (whole == NULL) {
      Require(!all && copied == 0 && buffer[0] == '\0',
              "text that cannot be written copies nothing", text);
      return;
   }
   if (resolved == UNICODE_ENCODING_UTF16_LE && maxBytes < 2) {
      Require(!all && copied == 0, "no room for a zero unit copies nothing", text);
      return;
   }
   const char *bytes = static_cast<const char *>(whole);
   size_t room = resolved == UNICODE_ENCODING_UTF16_LE ? maxBytes - 2 : maxBytes - 1;
   Require(copied <= wholeLength, "a copy is no longer than the text", text);
   Require(memcmp(buffer.data(), bytes, copied) == 0, "a copy is a prefix of the text", text);
   Require(all == (copied == wholeLength), "a copy tells whether it is whole", text);
   if (resolved == UNICODE_ENCODING_UTF16_LE) {
      Require(copied % 2 == 0 && copied <= room && buffer[copied] == 0 && buffer[copied + 1] == 0,
              "a UTF-16 copy is whole units and a zero unit", text);
      std::vector<uint16_t> units = FuzzUnits16(std::string(bytes, copied), false);
      Require(units.empty() || units.back() < 0xD800 || units.back() > 0xDBFF,
              "a UTF-16 copy does not end in half a pair", text);
      Require(all || copied + 4 > room, "a UTF-16 copy drops at most one character", text);
      return;
   }
   Require(copied <= room && buffer[copied] == '\0', "a copy fits with its terminator", text);
   if (resolved == UNICODE_ENCODING_UTF8 || resolved == UNICODE_ENCODING_US_ASCII) {
      Require(FuzzIsUtf8(std::string(bytes, copied)), "a UTF-8 copy splits no character", text);
      Require(all || copied + 4 > room, "a UTF-8 copy drops at most one character", text);
   } else {
      Require(copied == std::min(wholeLength, room), "other encodings copy what fits", text);
   }
}

void
CheckWritingOut(FuzzInput &in, const std::string &bytes)
{
   const std::string text = LibraryText(bytes);
   UnicodeEncoding encoding = static_cast<UnicodeEncoding>(in.Below(UNICODE_ENCODING_MAX + 1)) - 1;
   UnicodeEncoding resolved = Unicode_ResolveEncoding(encoding);
   size_t length = 0;
   void *out = Unicode_GetAllocBytes(text.c_str(), encoding, -1, &length);

   Require(Unicode_CanConvertToEncoding(text.c_str(), encoding) == (out != NULL),
           "what can be converted converts", text);
   if (resolved == UNICODE_ENCODING_UTF8 || resolved == UNICODE_ENCODING_UTF16_LE) {
      Require(out != NULL, "UTF-8 and UTF-16LE write every text", text);
   }
   CheckCopy(in, text, encoding, out, length);
   if (out == NULL) {
      return;
   }
   const char *written = static_cast<const char *>(out);
   size_t unit = UnitSize(encoding);
   Require(std::string(written + length, unit) == std::string(unit, '\0'),
           "written text ends in its encoding's zero", text);
   Require(Unicode_IsBufferValid(written, static_cast<ptrdiff_t>(length), encoding),
           "written text is valid in its encoding", text);
   Require(length + unit <= Unicode_BytesRequired(text.c_str(), encoding),
           "written text fits the bound", text);
   /*
    * Text written in a Unicode form or an 8-bit set reads back whole. Other
    * sets may lose characters quietly: ICU drops default-ignorable ones (such
    * as U+202C) that a set cannot hold, even under the strict policy.
    */
   std::string reference;
   std::string back =
      Take(Unicode_AllocWithLength(written, static_cast<ptrdiff_t>(length), encoding));
   if (ReadAs(encoding, std::string(written, length), &reference)) {
      Require(reference == text, "written text reads back as the standard reads it", text);
      Require(back == text, "written text reads back", text);
   }
   Require(FuzzIsUtf8(back), "written text reads back as UTF-8", text);

   /* A length that ends on a character converts the prefix of that length. */
   size_t cut = static_cast<size_t>(in.Below(text.size() + 1));
   while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      cut--;
   }
   size_t prefixLength = 0;
   void *prefix =
      Unicode_GetAllocBytes(text.c_str(), encoding, static_cast<ptrdiff_t>(cut), &prefixLength);
   void *expected = Unicode_ConvertToEncoding(text.substr(0, cut).c_str(), encoding);
   Require((prefix == NULL) == (expected == NULL) &&
              (prefix == NULL || memcmp(prefix, expected, prefixLength) == 0),
           "a length converts that many bytes", text);
   free(prefix);
   free(expected);

   char *list[] = {const_cast<char *>(text.c_str()), const_cast<char *>("plain"), NULL};
   char **converted = Unicode_ConvertListToEncoding(list, -1, encoding);
   if (converted != NULL) {
      Require(memcmp(converted[0], written, length + unit) == 0 && converted[2] == NULL,
              "a list converts each entry", text);
      for (int i = 0; converted[i] != NULL; i++) {
         free(converted[i]);
      }
      free(converted);
   }
   free(out);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzSplit split = FuzzSplitInput(data, size, 32);
   FuzzInput &choices = split.choices;
   const std::string &input = split.bytes;
   bool icu = choices.Flag();
   uint64_t operation = choices.Below(5);

   FuzzUseIcu(icu);
   switch (operation) {
      case 0:
         CheckReadingIn(choices, icu, input);
         break;
      case 1:
         CheckWritingOut(choices, input);
         break;
      case 2: {
         size_t at = static_cast<size_t>(choices.Below(input.size() + 1));
         CheckStringOperations(choices, LibraryText(input.substr(0, at)),
                               LibraryText(input.substr(at)));
         break;
      }
      case 3:
         CheckUnescaping(input);
         break;
      default:
         CheckNames(choices, input);
         break;
   }
   return 0;
}
