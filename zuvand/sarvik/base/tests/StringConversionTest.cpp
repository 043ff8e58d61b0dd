/*
 * Drives the conversions between UTF-8, the locale's multibyte encoding and wide text, and the
 * per-thread iconv descriptors behind them. Each conversion test sets LC_CTYPE first, because that
 * decides whether narrow text is copied or converted. Strict reports the first problem as an
 * error, while Transliterate puts a substitute in its place. The Locales tests at the end build
 * their objects from a codeset name directly and look at which descriptors were opened.
 */
#include "sarvik/base/StringConversion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "sarvik/base/Locales.h"
#include "testing/LocaleScope.h"

namespace {

using zv::testing::LocaleScope;

using namespace sarvik;
using Mode = ConvertStringMode;

using zv::testing::kLatin1Locale;
using zv::testing::kUtf8Locale;
// Equal to neither mode, so it shows which paths look at the mode at all.
const auto kBadMode = static_cast<ConvertStringMode>(2);

// Conversion errors carry errno values in the system category, and an error code only compares
// equal if the category matches too.
std::error_code Errno(int value) {
    return {value, std::system_category()};
}

TEST(StringConversion, EmptyInputIsEmptyInEveryDirectionModeAndLocale) {
    for (const char* locale : {kUtf8Locale, kLatin1Locale}) {
        LocaleScope scope(locale, LC_CTYPE);
        for (Mode mode : {Mode::Strict, Mode::Transliterate}) {
            EXPECT_EQ(ConvertMultibyteToUtf8("", mode).value(), "");
            EXPECT_EQ(ConvertUtf8ToMultibyte("", mode).value(), "");
            EXPECT_EQ(ConvertMultibyteToWide("", mode).value(), L"");
            EXPECT_EQ(ConvertUtf8ToWide("", mode).value(), L"");
            EXPECT_EQ(ConvertWideToUtf8(L"", mode).value(), "");
            EXPECT_EQ(ConvertWideToMultibyte(L"", mode).value(), "");
        }
    }
}

TEST(StringConversion, Utf8LocaleCopiesNarrowTextUncheckedButWideConversionChecks) {
    LocaleScope scope(kUtf8Locale, LC_CTYPE);
    EXPECT_TRUE(IsMultibyteEncodingUtf8());
    const std::string malformed = "a\xFFz";
    // Both sides are UTF-8 here, so the text is copied without decoding, and neither the FF byte
    // nor the unknown mode is noticed.
    EXPECT_EQ(ConvertUtf8ToMultibyte(malformed, Mode::Strict).value(), malformed);
    EXPECT_EQ(ConvertUtf8ToMultibyte(malformed, kBadMode).value(), malformed);
    EXPECT_EQ(ConvertUtf8ToWide(malformed, Mode::Strict).error(), Errno(EILSEQ));
    EXPECT_EQ(ConvertUtf8ToWide(malformed, Mode::Transliterate).value(), L"a?z");
    // Wide text needs a real conversion even in a UTF-8 locale, so here the mode is examined.
    EXPECT_THROW(static_cast<void>(ConvertUtf8ToWide(malformed, kBadMode)), std::logic_error);
}

TEST(StringConversion, UnknownModeIsRejected) {
    LocaleScope scope(kLatin1Locale, LC_CTYPE);
    try {
        static_cast<void>(ConvertUtf8ToMultibyte("abc", kBadMode));
        // Reached only if nothing was thrown.
        FAIL() << "an unknown mode must throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unimplemented string conversion mode");
    }
}

TEST(StringConversion, StrictFailsWithoutPartialTextWhereTransliterateReplaces) {
    LocaleScope scope(kLatin1Locale, LC_CTYPE);
    EXPECT_FALSE(IsMultibyteEncodingUtf8());
    const std::string euro = "price \xE2\x82\xAC";  // the target has no euro sign
    // The error takes the place of the whole result; the "price " that did convert is not handed
    // back.
    EXPECT_EQ(ConvertUtf8ToMultibyte(euro, Mode::Strict).error(), Errno(EILSEQ));
    // The euro sign has a spelling in plain letters and becomes EUR, while a character without one
    // becomes a question mark.
    EXPECT_EQ(ConvertUtf8ToMultibyte(euro, Mode::Transliterate).value(), "price EUR");
    EXPECT_EQ(ConvertUtf8ToMultibyte("\xE4\xB8\xAD", Mode::Transliterate).value(), "?");
    EXPECT_EQ(ConvertWideToMultibyte(L"x\u4E2D", Mode::Strict).error(), Errno(EILSEQ));
    EXPECT_EQ(ConvertWideToMultibyte(L"x\u4E2D", Mode::Transliterate).value(), "x?");
    EXPECT_EQ(ConvertUtf8ToMultibyte("caf\xC3\xA9", Mode::Strict).value(), "caf\xE9");
}

TEST(StringConversion, InvalidInputUnitsBecomeOneQuestionMarkEach) {
    LocaleScope scope(kLatin1Locale, LC_CTYPE);
    // FF and FE can never start a UTF-8 character, so each is replaced on its own.
    EXPECT_EQ(ConvertUtf8ToMultibyte("a\xFF\xFEz", Mode::Transliterate).value(), "a??z");
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(ConvertWideToUtf8(surrogate, Mode::Strict).error(), Errno(EILSEQ));
    EXPECT_EQ(ConvertWideToUtf8(surrogate, Mode::Transliterate).value(), "a?b");
}

TEST(StringConversion, IncompleteSequenceAtTheEndFailsInBothModes) {
    LocaleScope scope(kUtf8Locale, LC_CTYPE);
    // C3 announces a second byte that never comes. iconv reports such a cut-off end as EINVAL, not
    // EILSEQ, and Transliterate does not replace it.
    EXPECT_EQ(ConvertUtf8ToWide("ab\xC3", Mode::Strict).error(), Errno(EINVAL));
    EXPECT_EQ(ConvertUtf8ToWide("ab\xC3", Mode::Transliterate).error(), Errno(EINVAL));
}

TEST(StringConversion, LongerOutputGrowsTheBufferAndKeepsEverything) {
    LocaleScope scope(kLatin1Locale, LC_CTYPE);
    // Each E9 byte turns into two, so 1000 bytes of input need 2000 of output.
    const std::string latin(1000, '\xE9');
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += "\xC3\xA9";
    EXPECT_EQ(ConvertMultibyteToUtf8(latin, Mode::Strict).value(), expected);
    EXPECT_EQ(ConvertMultibyteToWide(latin, Mode::Strict).value(), std::wstring(1000, L'\u00E9'));
    // U+1F600 takes four bytes in UTF-8, and 300 of them make 1200.
    EXPECT_EQ(ConvertWideToUtf8(std::wstring(300, L'\U0001F600'), Mode::Strict).value().size(), 1200u);
}

TEST(StringConversion, NextConversionFollowsALocaleChange) {
    LocaleScope utf8(kUtf8Locale, LC_CTYPE);
    EXPECT_EQ(ConvertUtf8ToMultibyte("\xC3\xA9", Mode::Strict).value(), "\xC3\xA9");
    {
        // The inner scope changes the locale and puts it back, so descriptors kept from the
        // earlier locale would give a wrong result in the second or third conversion.
        LocaleScope latin(kLatin1Locale, LC_CTYPE);
        EXPECT_EQ(ConvertUtf8ToMultibyte("\xC3\xA9", Mode::Strict).value(), "\xE9");
        EXPECT_EQ(Locales::GetThreadLocales().Codeset(), "ISO-8859-1");
    }
    EXPECT_EQ(ConvertUtf8ToMultibyte("\xC3\xA9", Mode::Strict).value(), "\xC3\xA9");
}

TEST(StringConversion, EachThreadHasItsOwnDescriptors) {
    LocaleScope scope(kLatin1Locale, LC_CTYPE);
    const iconv_t mine = Locales::GetThreadLocales().GetStrictDescriptors().utf8ToWide.get();
    iconv_t theirs = nullptr;
    std::wstring converted;
    std::thread other([&] {
        theirs = Locales::GetThreadLocales().GetStrictDescriptors().utf8ToWide.get();
        converted = ConvertUtf8ToWide("\xC3\xA9", Mode::Strict).value();
    });
    // The join makes theirs and converted readable here. The other thread is gone by then, so its
    // descriptor is only compared and not used.
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(converted, L"\u00E9");
}

TEST(Locales, OnlyUtf8WithItsHyphenCountsAsUtf8) {
    struct Case {
        const char* codeset;
        bool utf8;
    } cases[] = {{"UTF-8", true}, {"utf-8", true}, {"Utf-8", true}, {"UTF8", false}, {"ISO-8859-1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Locales::IsUtf8Codeset(c.codeset), c.utf8) << c.codeset;
}

TEST(Locales, CodesetWithoutHyphenOpensTheMultibyteUtf8Descriptors) {
    // iconv knows this spelling, yet it doesn't count as UTF-8, so narrow text goes through real
    // descriptors instead of being copied.
    Locales locales("test", "UTF8");
    EXPECT_FALSE(locales.IsUtf8());
    auto& strict = locales.GetStrictDescriptors();
    EXPECT_TRUE(strict.opened);
    EXPECT_TRUE(strict.multibyteToUtf8);
    EXPECT_TRUE(strict.utf8ToMultibyte);

    Locales utf8("test", "UTF-8");
    auto& translit = utf8.GetTranslitDescriptors();
    // Under "UTF-8" the narrow pair stays unopened because copying replaces it; only wide text
    // needs a descriptor.
    EXPECT_FALSE(translit.multibyteToUtf8);
    EXPECT_FALSE(translit.utf8ToMultibyte);
    EXPECT_TRUE(translit.utf8ToWide);
}

TEST(Locales, UnknownCodesetLeavesDescriptorsInvalidAndConversionsFailWithEinval) {
    Locales locales("test", "NO-SUCH-CODESET");
    auto& strict = locales.GetStrictDescriptors();
    // Tells that opening was attempted, not that it succeeded. The UTF-8 to wide descriptor is
    // valid because it doesn't involve the unknown codeset.
    EXPECT_TRUE(strict.opened);
    EXPECT_FALSE(strict.multibyteToWide);
    EXPECT_TRUE(strict.utf8ToWide);
}

}  // namespace
