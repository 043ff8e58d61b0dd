// Languages and locales from the environment in the order the C library itself consults it,
// and error texts from the C library's translations for that locale.
#include "platform/locale/UserLocale.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::locale {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The language and territory of a locale name, without code set and modifier.
bool LanguageAndTerritory(const std::string& text, std::string* language, std::string* territory) {
    std::string name = text.substr(0, text.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return false;
    }
    const auto separator = name.find_first_of("_-");
    *language = name.substr(0, separator);
    *territory = separator == std::string::npos ? "" : name.substr(separator + 1);
    for (char& c : *language) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (char& c : *territory) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return !language->empty();
}

std::string Join(const std::string& text, char separator) {
    std::string language;
    std::string territory;
    if (!LanguageAndTerritory(text, &language, &territory)) {
        return {};
    }
    return territory.empty() ? language : language + separator + territory;
}

std::string MessagesLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = Environment(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

}  // namespace

std::string CanonicalLanguageIdentifier(const std::string& text) {
    return Join(text, '-');
}

std::string CanonicalLocaleIdentifier(const std::string& text) {
    return Join(text, '_');
}

std::vector<std::string> PreferredLanguages() {
    std::vector<std::string> languages;
    auto add = [&languages](const std::string& name) {
        std::string canonical = CanonicalLanguageIdentifier(name);
        if (!canonical.empty() && std::find(languages.begin(), languages.end(), canonical) == languages.end()) {
            languages.push_back(canonical);
        }
    };
    const std::string list = Environment("LANGUAGE");
    std::size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        const auto end = list.find(':', start);
        add(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    add(MessagesLocaleName());
    return languages;
}

std::string CurrentLocaleIdentifier() {
    return CanonicalLocaleIdentifier(MessagesLocaleName());
}

std::string LocalizedErrorText(int errorNumber) {
    const std::string name = MessagesLocaleName();
    if (name.empty()) {
        return {};
    }
    locale_t english = newlocale(LC_MESSAGES_MASK, "C", nullptr);
    locale_t user = newlocale(LC_MESSAGES_MASK, name.c_str(), nullptr);
    std::string text;
    if (english != nullptr && user != nullptr) {
        const std::string key = strerror_l(errorNumber, english);
        const std::string localized = strerror_l(errorNumber, user);
        if (localized != key) {
            text = localized;
        }
    }
    if (user != nullptr) {
        freelocale(user);
    }
    if (english != nullptr) {
        freelocale(english);
    }
    return text;
}

}  // namespace platform::locale
