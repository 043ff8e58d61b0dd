/*
 * Fuzz target of Base64: encoding then decoding gives the bytes back, both
 * decoders and the buffer form agree on every text, and decoding follows a
 * reading of the alphabet's rules written here (white space skipped, the
 * first "=" or NUL ends the text, any other character fails it).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzInput.h"
#include "lib/public/base64.h"

namespace {

void
Require(bool condition, const char *what)
{
   if (!condition) {
      fprintf(stderr, "base64 check failed: %s\n", what);
      abort();
   }
}

const uint8_t *
Bytes(const std::string &text)
{
   return reinterpret_cast<const uint8_t *>(text.data());
}

/* Decoded bytes as a std::string; no bytes may come with a NULL pointer. */
std::string
AsText(const uint8_t *bytes, size_t length)
{
   return length == 0 ? std::string() : std::string(reinterpret_cast<const char *>(bytes), length);
}

/* The alphabet's reading of text: its bytes, or false for a character outside it. */
bool
Reference(const std::string &text, std::string *bytes)
{
   static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
   uint32_t bits = 0;
   int count = 0;

   bytes->clear();
   for (char c : text) {
      if (c == '=' || c == '\0') {
         break;
      }
      if (strchr("\t\n\v\f\r ", c) != NULL) {
         continue;
      }
      size_t value = kAlphabet.find(c);
      if (value == std::string::npos) {
         return false;
      }
      bits = (bits << 6) | static_cast<uint32_t>(value);
      count += 6;
      if (count >= 8) {
         count -= 8;
         bytes->push_back(static_cast<char>((bits >> count) & 0xFF));
      }
   }
   return true;
}

void
CheckRoundTrip(FuzzInput &in, const std::string &data)
{
   char *text = NULL;
   Require(Base64_EasyEncode(Bytes(data), data.size(), &text), "any bytes encode");
   size_t textLength = strlen(text);
   Require(textLength + 1 == Base64_EncodedLength(Bytes(data), data.size()),
           "the encoded length is the text and its NUL");
   Require(Base64_IsValid(text, textLength), "an encoded text is valid");
   Require(Base64_DecodedLength(text, textLength) == data.size(),
           "the decoded length of a padded text is exact");

   /* Encoding into a caller buffer needs room for the text and its NUL. */
   std::vector<char> out(in.Below(textLength + 3));
   size_t written = 99;
   Bool encoded = Base64_Encode(Bytes(data), data.size(), out.data(), out.size(), &written);
   Require(encoded == (out.size() >= textLength + 1), "encoding fits when the buffer has room");
   Require(encoded ? written == textLength && memcmp(out.data(), text, textLength + 1) == 0
                   : written == 0,
           "the buffer holds the same text");

   uint8_t *back = NULL;
   size_t backLength = 0;
   Require(Base64_EasyDecode(text, &back, &backLength), "an encoded text decodes");
   Require(AsText(back, backLength) == data, "decoding gives the bytes back");
   free(back);

   /* The text without its padding decodes the same. */
   std::string unpadded(text, textLength);
   unpadded.erase(unpadded.find_last_not_of('=') + 1);
   Require(Base64_EasyDecode(unpadded.c_str(), &back, &backLength) &&
              AsText(back, backLength) == data,
           "padding is optional");
   free(back);
   free(text);
}

void
CheckDecoders(FuzzInput &in, const std::string &text)
{
   std::string expected;
   bool valid = Reference(text, &expected);

   std::vector<uint8_t> out(in.Below(text.size() + 4));
   size_t length = 99;
   Bool counted = Base64_DecodeCounted(text.data(), text.size(), out.data(), out.size(), &length);
   Require(counted == (valid && expected.size() <= out.size()),
           "a text decodes when it is valid and its bytes fit");
   if (counted) {
      Require(AsText(out.data(), length) == expected, "the decoded bytes follow the alphabet");
   }

   /* The NUL-terminated forms read up to the first NUL, which ends a text anyway. */
   const std::string string = text.substr(0, text.find('\0'));
   std::vector<uint8_t> room(string.size());
   Bool decoded = Base64_Decode(string.c_str(), room.data(), room.size(), &length);
   Require(decoded == valid, "a text decodes into room enough when it is valid");

   uint8_t *data = NULL;
   size_t dataLength = 99;
   Bool easy = Base64_EasyDecode(string.c_str(), &data, &dataLength);
   Require(easy == decoded, "the allocating decoder accepts what the counted one does");
   if (easy) {
      Require(AsText(data, dataLength) == expected, "both decoders give the same bytes");
   } else {
      Require(data == NULL && dataLength == 0, "a failed decoding returns nothing");
   }
   free(data);

   size_t size = in.Below(string.size() + 2);
   std::vector<uint8_t> buffer(size + 1);
   size_t bufferSize = size;
   Bool fits = Base64_DecodeToBuffer(string.c_str(), buffer.data(), &bufferSize);
   Require(fits == (valid && expected.size() <= size), "the buffer form fits what decodes");
   if (fits) {
      Require(AsText(buffer.data(), bufferSize) == expected, "the buffer holds the bytes");
   }

   bool alphabet = true;
   for (char c : text) {
      alphabet = alphabet && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=');
   }
   Require(Base64_IsValid(text.data(), text.size()) == alphabet,
           "validity is the alphabet and padding");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzSplit input = FuzzSplitInput(data, size, 16);

   CheckRoundTrip(input.choices, input.bytes);
   CheckDecoders(input.choices, input.bytes);
   return 0;
}
