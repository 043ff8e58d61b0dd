// Runs a stretch of a test in a named locale and puts the whole previous locale back afterwards.
// Text conversions depend on the locale's codeset, number formats on its numeric category, so a
// test that depends on either states its locale. A locale the machine does not have throws from
// the constructor, which fails the test at once (scripts/setup generates the ones the tests use).
//
//   zv::testing::LocaleScope utf8("en_US.UTF-8");                // every category
//   zv::testing::LocaleScope latin1("en_US.ISO-8859-1", LC_CTYPE);  // the codeset only
//
// The locale is the process's: tests that use it run their code on the test's threads or wait
// for the threads they start before the scope ends.
#pragma once

#include <clocale>
#include <string>

namespace zv::testing {

inline constexpr const char* kUtf8Locale = "en_US.UTF-8";
inline constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";
inline constexpr const char* kCLocale = "C";

class LocaleScope {
public:
    explicit LocaleScope(const char* name, int category = LC_ALL);
    ~LocaleScope();
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string m_previous;  // every category's locale, as setlocale(LC_ALL, nullptr) names them
};

}  // namespace zv::testing
