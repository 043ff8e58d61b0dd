#pragma once
// The user's languages and locale as the system's locale services would give them: the
// preferred languages in order, the current locale's identifier, both in canonical form
// ("en-US" for a language, "en_US" for a locale), and the system's own text for an error
// number in the user's language.
//
//   std::vector<std::string> languages = platform::locale::preferredLanguages();  // {"de-CH", "en"}
//   std::string locale = platform::locale::currentLocaleIdentifier();             // "de_CH"
//   std::string text = platform::locale::localizedErrorText(ENOENT);              // or empty
//
// Linux keeps these in the environment: LANGUAGE (a ":" list), then LC_ALL, LC_MESSAGES and
// LANG; "C" and "POSIX" name no language. Every call reads the environment anew; any thread.

#include <string>
#include <vector>

namespace platform::locale {

// "de_CH.UTF-8@euro" -> "de-CH"; empty for "C", "POSIX" or an empty text.
std::string canonicalLanguageIdentifier(const std::string& text);
// "de-CH.UTF-8" -> "de_CH"; empty for "C", "POSIX" or an empty text.
std::string canonicalLocaleIdentifier(const std::string& text);

// The user's languages in order of preference, canonical, without repeats.
std::vector<std::string> preferredLanguages();

// The identifier of the locale messages use (LC_ALL, LC_MESSAGES, LANG), canonical; empty when
// none is set.
std::string currentLocaleIdentifier();

// The system's text for the error number in the locale messages use, when it differs from the
// English one; empty otherwise.
std::string localizedErrorText(int errorNumber);

}  // namespace platform::locale
