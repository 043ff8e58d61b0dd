#pragma once
// Switches LC_CTYPE for one test and puts the previous locale back afterwards.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

class LocaleScope {
public:
    explicit LocaleScope(const char* locale) : m_previous(std::setlocale(LC_CTYPE, nullptr)) {
        m_active = std::setlocale(LC_CTYPE, locale) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    bool Active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active;
};

#define REQUIRE_LOCALE(scope) \
    ASSERT_TRUE((scope).Active()) << "locale missing: run scripts/setup to generate it"
