/*
 * Checks that nested locale scopes change the process's C locale and restore it on leaving, and
 * that an unknown locale name throws.
 */
#include "testing/LocaleScope.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

namespace zv::testing {
namespace {

TEST(LocaleScopeTest, SetsTheCategoryAndPutsEveryCategoryBack) {
    // A null name only queries. The result is copied because a later setlocale call may overwrite
    // the string it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    {
        LocaleScope latin1(kLatin1Locale, LC_CTYPE);
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), kLatin1Locale);
        EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric) << "only the codeset changed";
        LocaleScope utf8(kUtf8Locale);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), kUtf8Locale);
    }
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(LocaleScopeTest, ALocaleTheMachineLacksFailsLoudly) {
    EXPECT_THROW(LocaleScope("xx_NO.SUCH-LOCALE"), std::runtime_error);
}

}  // namespace
}  // namespace zv::testing
