/*
 * Passes text through the CFString conversions in both directions and upper-cases a sample, with
 * non-ASCII bytes included to show what becomes of them.
 */
#include "src/lib/macos/utils/StringUtils.h"

#include <gtest/gtest.h>

#include "sarvik/base/CFHandles.h"

namespace telemetry::macos {
namespace {

TEST(StringUtils, RoundTripsUtf8Text) {
    const std::string text = "disk0s1 \xC3\xA9t\xC3\xA9";
    sarvik::unique_cfstring string(CreateCFStringFromString(text));
    ASSERT_NE(string.get(), nullptr);
    EXPECT_EQ(GetStringFromCFString(string.get()), text);
}

TEST(StringUtils, NullAndInvalidTextGiveNothing) {
    EXPECT_EQ(GetStringFromCFString(nullptr), "");
    // The bytes 0xFF and 0xFE never occur in UTF-8.
    EXPECT_EQ(CreateCFStringFromString("\xFF\xFE"), nullptr);
}

TEST(StringUtils, TextEndsAtItsFirstZero) {
    // The explicit length 5 carries the zero and the text after it into the string; the cut
    // happens on the way back.
    sarvik::unique_cfstring string(CreateCFStringFromString(std::string_view("ab\0cd", 5)));
    ASSERT_NE(string.get(), nullptr);
    EXPECT_EQ(GetStringFromCFString(string.get()), "ab");
}

TEST(StringUtils, UpperCasesAsciiLettersInPlace) {
    sarvik::PlatformString text = "serial-ab12z \xC3\xA9";
    StringToUpper(text);
    // The two bytes of the accented letter stay as they are, since toupper in the default C locale
    // changes only ASCII letters.
    EXPECT_EQ(text, "SERIAL-AB12Z \xC3\xA9");
}

}  // namespace
}  // namespace telemetry::macos
