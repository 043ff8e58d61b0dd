#pragma once
// Runs a test in a named C locale and puts the previous one back afterwards. Text conversions
// of configuration files depend on the locale's codeset, so every test states its locale.

#include <clocale>
#include <stdexcept>
#include <string>

namespace sarvik::config::testing {

inline constexpr const char* kUtf8Locale = "en_US.UTF-8";
inline constexpr const char* kCLocale = "C";

class LocaleScope {
public:
    explicit LocaleScope(const char* name) : m_previous(std::setlocale(LC_ALL, nullptr)) {
        if (std::setlocale(LC_ALL, name) == nullptr)
            throw std::runtime_error(std::string("locale not installed: ") + name);
    }
    ~LocaleScope() { std::setlocale(LC_ALL, m_previous.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string m_previous;
};

}  // namespace sarvik::config::testing
