/*
 * Runs platform text through conversion, formatting, case-insensitive comparing and hashing, and
 * through CFString and back. Inputs are written as escaped bytes, so that the expected results
 * don't depend on the encoding of the source. Where a result depends on the locale, the test sets
 * LC_CTYPE before it converts.
 */
#include "sarvik/base/PlatformString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unordered_set>

#include "sarvik/base/CFHandles.h"
#include "sarvik/base/CFStringFunctions.h"
#include "sarvik/base/PlatformStringCaseInsensitive.h"
#include "testing/LocaleScope.h"

namespace {

using zv::testing::LocaleScope;

using namespace sarvik;

TEST(PlatformString, Utf8ConversionsFollowTheLocaleAndPassErrorsOn) {
    LocaleScope scope("en_US.ISO-8859-1", LC_CTYPE);
    auto fromUtf8 = PlatformString::FromUtf8("caf\xC3\xA9", ConvertStringMode::Strict);
    ASSERT_TRUE(fromUtf8);
    // In ISO-8859-1 the letter is the single byte E9, in UTF-8 the pair C3 A9.
    EXPECT_EQ(*fromUtf8, "caf\xE9");
    EXPECT_EQ(fromUtf8->ToUtf8String(ConvertStringMode::Strict).value(), "caf\xC3\xA9");
    // These three bytes are U+4E2D, which ISO-8859-1 cannot hold, so Strict gives an error instead
    // of a value.
    EXPECT_EQ(PlatformString::FromUtf8("\xE4\xB8\xAD", ConvertStringMode::Strict).error(),
              std::error_code(EILSEQ, std::system_category()));
}

TEST(PlatformString, MultibyteConversionsAreUncheckedCopies) {
    const PlatformString text("\xFF\xFE raw");
    // Neither the malformed bytes nor the odd mode is refused, because nothing is decoded on this
    // path.
    EXPECT_EQ(PlatformString::FromMultibyte(text, static_cast<ConvertStringMode>(7)).value(), text);
    EXPECT_EQ(text.ToMultibyteString(ConvertStringMode::Strict).value(), text);
}

TEST(PlatformString, FormatsLikeAStringView) {
    const PlatformString name = "ipc::lib";
    EXPECT_EQ(fmt::format("[{}]", name), "[ipc::lib]");
    EXPECT_EQ(fmt::format("[{:>10}]", name), "[  ipc::lib]");
    EXPECT_EQ(fmt::format("[{:.3}]", name), "[ipc]");
    // Width 6 and precision 4 come from arguments: the name is cut to "ipc:" first, then filled
    // with two stars.
    EXPECT_EQ(fmt::format("[{:*<{}.{}}]", name, 6, 4), "[ipc:**]");
    std::unordered_set<PlatformString> names{name};
    EXPECT_TRUE(names.count(PlatformString("ipc::lib")));
}

TEST(PlatformStringCaseInsensitive, CompareOrdersByLetterThenLength) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"abc", "ABCD", -1}, {"a", "", 1},  {"", "a", -1},     {"", "", 0},
                 {"Key", "kEY", 0},   {"b", "A", 1}, {"abcd", "ABC", 1}};
    for (const auto& c : cases) {
        const int result = PlatformStringCaseInsensitiveCompare(c.a, c.b);
        // Reduces the result to -1, 0 or 1. For "abc" and "ABCD" the first three letters tie, so
        // the shorter text sorts first.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(PlatformStringCaseInsensitiveCompare("abc", "ABCD"), -1);
    EXPECT_TRUE(PlatformStringCaseInsensitiveEquals("Log/Level", "log/LEVEL"));
    EXPECT_FALSE(PlatformStringCaseInsensitiveEquals("abc", "abcd"));
}

TEST(PlatformStringCaseInsensitive, HashIsFnv1aOfLoweredBytes) {
    // With no bytes to mix in, the result is the 64-bit FNV-1a starting value itself.
    EXPECT_EQ(PlatformStringCaseInsensitiveHash(""), 14695981039346656037ull);
    EXPECT_EQ(PlatformStringCaseInsensitiveHash("Key"), PlatformStringCaseInsensitiveHash("KEY"));
    EXPECT_EQ(PlatformStringCaseInsensitiveHash("a"), 0xaf63dc4c8601ec8cull);  // FNV-1a of "a"
    EXPECT_NE(PlatformStringCaseInsensitiveHash("key"), PlatformStringCaseInsensitiveHash("kez"));
    // Bytes above 0x7F are negative where char is signed, and the C character functions may not be
    // given them unconverted.
    EXPECT_NO_FATAL_FAILURE(PlatformStringCaseInsensitiveHash("\xE9\xFF"));
}

TEST(CFStringFunctions, RoundTripOfUtf8Text) {
    unique_cfstring text(macos::CreateCFStringFromString("h\xC3\xB4te"));
    ASSERT_TRUE(text);
    EXPECT_EQ(macos::GetStringFromCFString(text.get()), "h\xC3\xB4te");
    EXPECT_EQ(macos::GetStringFromCFString(nullptr), "");
    EXPECT_EQ(macos::CreateCFStringFromString("\xFF"), nullptr);
}

TEST(CFStringFunctions, TextWithoutDirectPointerIsCopiedUpToItsZero) {
    // The length 5 is passed explicitly, since a view built from the literal alone would end at
    // the zero.
    unique_cfstring text(macos::CreateCFStringFromString(std::string_view("ab\0cd", 5)));
    ASSERT_TRUE(text);
    EXPECT_EQ(macos::GetStringFromCFString(text.get()), "ab");
}

}  // namespace
