#include "src/lib/utils/Base64Util.h"

#include <gtest/gtest.h>

namespace telemetry::base64Util {
namespace {

struct Pair {
    std::string bytes;
    std::string text;
};

TEST(Base64, EncodesAndDecodesWithPadding) {
    for (const auto& [bytes, text] : {Pair{"", ""}, Pair{"a", "YQ=="}, Pair{"ab", "YWI="}, Pair{"abc", "YWJj"},
                                      Pair{"abcd", "YWJjZA=="}, Pair{std::string("\0\xFF\x10", 3), "AP8Q"}}) {
        EXPECT_EQ(Base64Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes) << text;
    }
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
    EXPECT_EQ(Base64Decode("YWJj YWJj"), "abc");
    EXPECT_EQ(Base64Decode("YWJj\nYWJj"), "abc");
    EXPECT_EQ(Base64Decode("YQ==YWJj"), "a");
    EXPECT_EQ(Base64Decode("Y"), "");
    EXPECT_EQ(Base64Decode("-_8"), "");
}

TEST(Base64Url, UsesTheUrlAlphabetWithoutPadding) {
    EXPECT_EQ(Base64UrlEncode("\xFB\xFF"), "-_8");
    EXPECT_EQ(Base64UrlDecode("-_8"), "\xFB\xFF");
    EXPECT_EQ(Base64UrlEncode("a"), "YQ");
    EXPECT_EQ(Base64UrlDecode("YQ"), "a");
    EXPECT_EQ(Base64UrlDecode("YQ=="), "a");
    EXPECT_EQ(Base64UrlDecode("YWJj"), "abc");
    EXPECT_EQ(Base64UrlDecode(""), "");
}

TEST(Base64Url, RefusesMalformedText) {
    for (const char* text : {"YQ===", "YQ=a", "YQ=", "Y", "YWJjZ", "YW+j", "YW/j", "YW j", "YW.j"}) {
        EXPECT_EQ(Base64UrlDecode(text), "") << text;
    }
}

}  // namespace
}  // namespace telemetry::base64Util
