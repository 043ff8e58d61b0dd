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

// An unset variable and an empty one both come back as empty text. The value is copied because a
// later change of the environment may invalidate getenv's pointer.
std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The language and territory of a locale name, without code set and modifier.
bool languageAndTerritory(const std::string& text, std::string* language, std::string* territory) {
    // Cuts at the first dot or at sign, so "C.UTF-8" is recognised as "C" below. Without either,
    // the whole text stays.
    std::string name = text.substr(0, text.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return false;
    }
    const auto separator = name.find_first_of("_-");
    *language = name.substr(0, separator);
    *territory = separator == std::string::npos ? "" : name.substr(separator + 1);
    // The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    for (char& c : *language) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (char& c : *territory) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A text such as "_CH" has a territory but no language and is refused.
    return !language->empty();
}

std::string join(const std::string& text, char separator) {
    std::string language;
    std::string territory;
    if (!languageAndTerritory(text, &language, &territory)) {
        return {};
    }
    return territory.empty() ? language : language + separator + territory;
}

// The first variable that is not empty decides, and the name is returned as it stands, code set
// included, because newlocale needs the full name.
std::string messagesLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = environmentText(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

}  // namespace

std::string canonicalLanguageIdentifier(const std::string& text) {
    return join(text, '-');
}

std::string canonicalLocaleIdentifier(const std::string& text) {
    return join(text, '_');
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    auto add = [&languages](const std::string& name) {
        std::string canonical = canonicalLanguageIdentifier(name);
        // Repeats are found after canonicalising, so "fr_CA" and "fr_CA.UTF-8" count as one and
        // the earlier place is kept.
        if (!canonical.empty() && std::find(languages.begin(), languages.end(), canonical) == languages.end()) {
            languages.push_back(canonical);
        }
    };
    const std::string list = environmentText("LANGUAGE");
    std::size_t start = 0;
    // The start may equal the length after a closing colon; substr then yields an empty item,
    // which add drops like the one in "fr::de".
    while (start <= list.size() && !list.empty()) {
        const auto end = list.find(':', start);
        add(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    add(messagesLocaleName());
    return languages;
}

std::string currentLocaleIdentifier() {
    return canonicalLocaleIdentifier(messagesLocaleName());
}

std::string localizedErrorText(int errorNumber) {
    const std::string name = messagesLocaleName();
    if (name.empty()) {
        return {};
    }
    // Separate locale objects leave the process's own locale alone, so other threads are not
    // disturbed. A locale that is not installed gives null, and the result stays empty.
    locale_t english = newlocale(LC_MESSAGES_MASK, "C", nullptr);
    locale_t user = newlocale(LC_MESSAGES_MASK, name.c_str(), nullptr);
    std::string text;
    if (english != nullptr && user != nullptr) {
        // Both texts are copied at once, since the next strerror_l call may overwrite the buffer
        // and freeing the locale may invalidate it.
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
