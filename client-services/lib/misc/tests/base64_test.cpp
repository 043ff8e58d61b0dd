/*
 * Base64: the RFC 4648 test vectors, buffer sizes, and what decoding skips,
 * stops at and refuses.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/public/base64.h"

namespace {

const uint8_t *
Bytes(const char *text)
{
   return reinterpret_cast<const uint8_t *>(text);
}

// outSize is the capacity reported to the decoder and must not exceed the 64 bytes of out. Failure
// becomes a text of its own so that a single comparison covers both outcomes.
std::string
Decoded(const char *text, size_t outSize = 64)
{
   uint8_t out[64];
   size_t length = 99;
   if (!Base64_Decode(text, out, outSize, &length)) {
      return "<fail>";
   }
   return std::string(reinterpret_cast<char *>(out), length);
}

TEST(Base64, RfcVectors)
{
   const char *vectors[][2] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};
   for (auto &vector : vectors) {
      char *text = NULL;
      ASSERT_TRUE(Base64_EasyEncode(Bytes(vector[0]), strlen(vector[0]), &text));
      EXPECT_STREQ(text, vector[1]);
      free(text);
      EXPECT_EQ(Decoded(vector[1]), vector[0]);
      uint8_t *data = NULL;
      size_t length = 0;
      ASSERT_TRUE(Base64_EasyDecode(vector[1], &data, &length));
      EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), vector[0]);
      free(data);
   }
   // Four bytes encode to eight characters, and the terminator makes nine. The size depends on the
   // length alone, hence the NULL data.
   EXPECT_EQ(Base64_EncodedLength(NULL, 4), 9u);
   // Eight characters stand for six bytes, less one for each of the two padding signs.
   EXPECT_EQ(Base64_DecodedLength("Zm9vYg==", 8), 4u);
   EXPECT_EQ(Base64_DecodedLength("Zm8=", 4), 2u);
   EXPECT_EQ(Base64_DecodedLength("Zm", 2), 0u);
}

TEST(Base64, EncodeNeedsRoomForTheTerminator)
{
   char out[9];
   size_t length = 99;
   EXPECT_TRUE(Base64_Encode(Bytes("abcd"), 4, out, 9, &length));
   EXPECT_STREQ(out, "YWJjZA==");
   EXPECT_EQ(length, 8u);
   // Eight bytes hold the characters but not the terminator. The length, 8 from the call before,
   // must be reset to 0.
   EXPECT_FALSE(Base64_Encode(Bytes("abcd"), 4, out, 8, &length));
   EXPECT_EQ(length, 0u);
   // Even an empty result needs one byte for its terminator.
   EXPECT_FALSE(Base64_Encode(Bytes(""), 0, out, 0, &length));
   // Every byte value once, so the round trip also covers bytes above 127 and zero bytes.
   uint8_t all[256];
   for (int i = 0; i < 256; i++) {
      all[i] = static_cast<uint8_t>(i);
   }
   char *text;
   ASSERT_TRUE(Base64_EasyEncode(all, sizeof all, &text));
   EXPECT_NE(strstr(text, "+/"), nullptr);
   uint8_t back[256];
   size_t backLength = sizeof back;
   EXPECT_TRUE(Base64_DecodeToBuffer(text, back, &backLength));
   EXPECT_EQ(backLength, 256u);
   EXPECT_EQ(memcmp(back, all, sizeof all), 0);
   // The length argument goes in as capacity and comes out as the decoded size, so it is set again
   // here, one byte short of the 256 needed.
   backLength = 255;
   EXPECT_FALSE(Base64_DecodeToBuffer(text, back, &backLength));
   free(text);
}

TEST(Base64, DecodeSkipsSpaceStopsAtPaddingRefusesOthers)
{
   EXPECT_EQ(Decoded("Zm9v\nYm Fy"), "foobar");
   EXPECT_EQ(Decoded(" Z\tm\r\n8="), "fo");
   // Decoding ends at the padding sign, so the '!' behind it, no Base64 character, does no harm.
   EXPECT_EQ(Decoded("Zm8=anything!after"), "fo");
   EXPECT_EQ(Decoded("Zm9v*"), "<fail>");
   EXPECT_EQ(Decoded("Zm9vYmFy", 5), "<fail>");
   // Exactly six bytes are enough: decoded data gets no terminator.
   EXPECT_EQ(Decoded("Zm9vYmFy", 6), "foobar");
   uint8_t out[8];
   size_t length;
   // The count of 4 ends the input before the X characters, which would decode to three more
   // bytes.
   EXPECT_TRUE(Base64_DecodeCounted("Zm9vXXXX", 4, out, sizeof out, &length));
   EXPECT_EQ(length, 3u);
   // Starts as a non-null pointer so that the check below proves that a failed call sets it to
   // NULL.
   uint8_t *data = reinterpret_cast<uint8_t *>(1);
   EXPECT_FALSE(Base64_EasyDecode("Zm$v", &data, &length));
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(length, 0u);
}

// The allocating decoder accepts what the counted one does, with or without padding.
TEST(Base64, EasyDecodeAgreesWithDecode)
{
   // Mixes complete groups, missing, surplus and lone padding, embedded white space, leftover
   // single characters and a bad character. No outcome is written down; the test only demands that
   // the decoders agree.
   for (const char *text : {"QQ", "QUI", "QUJD", "QUJDRA", "QUJ==", "QUJD RA",
                            "Q U J D\nRA==", "Zm9vYmFy", "", "=", "Q", "QUJDR", "Zm8=junk", "Q$"}) {
      uint8_t out[64];
      size_t length = 0;
      Bool decodes = Base64_Decode(text, out, sizeof out, &length);

      uint8_t *data = NULL;
      size_t dataLength = 99;
      EXPECT_EQ(Base64_EasyDecode(text, &data, &dataLength), decodes) << text;
      if (decodes) {
         EXPECT_EQ(std::string(reinterpret_cast<char *>(data), dataLength),
                   std::string(reinterpret_cast<char *>(out), length))
            << text;
      }
      free(data);

      // The third decoder is held to the same verdict, with a buffer large enough that capacity
      // cannot be the reason for a failure.
      uint8_t copy[64];
      size_t copySize = sizeof copy;
      EXPECT_EQ(Base64_DecodeToBuffer(text, copy, &copySize), decodes) << text;
   }
}

TEST(Base64, IsValid)
{
   EXPECT_TRUE(Base64_IsValid("", 0));
   EXPECT_TRUE(Base64_IsValid("Zm9v+/==", 8));
   // Validation is stricter than decoding, which skips white space.
   EXPECT_FALSE(Base64_IsValid("Zm 9v", 5));
   // The '-' belongs to the URL-safe alphabet of RFC 4648, which is not accepted here.
   EXPECT_FALSE(Base64_IsValid("Zm-9", 4));
}

} // namespace
