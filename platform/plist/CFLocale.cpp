/*
 * Derives the current locale from the C library's time category on each call, so a later setlocale
 * shows only in locales created after it.
 */
#include "platform/plist/CFLocale.h"

#include <clocale>

namespace platform::cf {
namespace {

std::string IdentifierOfCLocale(const char* name) {
    std::string identifier = name ? name : "";
    // With neither mark present, find_first_of gives npos and the whole name stays. "C.UTF-8" is
    // cut to "C" and so becomes en_US_POSIX below.
    identifier = identifier.substr(0, identifier.find_first_of(".@"));
    if (identifier.empty() || identifier == "C" || identifier == "POSIX")
        return "en_US_POSIX";
    return identifier;
}

}  // namespace

CFTypeID Locale::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFLocale");
    return id;
}

bool Locale::Equals(const Object& other) const {
    return m_identifier == static_cast<const Locale&>(other).m_identifier;
}

}  // namespace platform::cf

CFTypeID CFLocaleGetTypeID() {
    return platform::cf::Locale::TypeID();
}

CFLocaleRef CFLocaleCopyCurrent() {
    // A null locale argument only queries the setting.
    return platform::cf::Object::Create<platform::cf::Locale>(
        platform::cf::IdentifierOfCLocale(std::setlocale(LC_TIME, nullptr)));
}
