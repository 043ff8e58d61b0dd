#pragma once
// The locale that formats text for people. On this platform the current locale is the
// process's time-formatting C locale (LC_TIME): "de_DE.UTF-8" is the locale de_DE, and the
// C and POSIX locales are en_US_POSIX.
//
//   CFLocaleRef locale = CFLocaleCopyCurrent();
//   ...
//   CFRelease(locale);

#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

namespace platform::cf {

class Locale final : public Object {
public:
    explicit Locale(std::string identifier) : m_identifier(std::move(identifier)) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    // The identifier in language_REGION form, without codeset or modifier.
    const std::string& Identifier() const noexcept { return m_identifier; }

private:
    std::string m_identifier;
};

}  // namespace platform::cf

using CFLocaleRef = const platform::cf::Locale*;

CFTypeID CFLocaleGetTypeID();
CFLocaleRef CFLocaleCopyCurrent();
