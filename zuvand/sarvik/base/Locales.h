#pragma once
// Per-thread conversion state: the thread's locale name and codeset, and two lazily opened sets
// of iconv descriptors (strict and transliterating), reused by every conversion of the thread.
//
//   auto& locales = sarvik::Locales::GetThreadLocales();   // rebuilt when the locale changed
//   iconv_t cd = locales.GetStrictDescriptors().utf8ToWide.get();
//
// One object per thread, destroyed with every descriptor closed at thread exit; never shared.

#include <string>

#include "sarvik/base/Handles.h"

namespace sarvik {

class Locales {
public:
    // Six descriptors, each invalid until opened; a failed open stays invalid until the locale
    // changes. Moving a set in closes the target's descriptors first.
    struct Descriptors {
        bool opened = false;
        unique_iconv multibyteToUtf8;
        unique_iconv multibyteToWide;
        unique_iconv utf8ToWide;
        unique_iconv utf8ToMultibyte;
        unique_iconv wideToUtf8;
        unique_iconv wideToMultibyte;
    };

    // Takes the current LC_CTYPE locale name and its codeset.
    Locales();
    // For a given locale name and codeset, without looking at the process's locale.
    Locales(std::string localeName, std::string codeset);

    // The calling thread's object, built on first use and rebuilt whenever the thread's locale
    // name differs from the one it was built for.
    static Locales& GetThreadLocales();

    // UTF-8 exactly when the codeset is "UTF-8" in any letter case ("UTF8" is not).
    static bool IsUtf8Codeset(const std::string& codeset);

    const std::string& LocaleName() const noexcept { return m_localeName; }
    const std::string& Codeset() const noexcept { return m_codeset; }
    bool IsUtf8() const noexcept { return m_isUtf8; }

    // Opened on first use. Without a UTF-8 codeset all six are opened; with it the two
    // multibyte/UTF-8 descriptors stay invalid (those conversions are copies).
    Descriptors& GetStrictDescriptors();
    Descriptors& GetTranslitDescriptors();

private:
    void Open(Descriptors& set, const std::string& targetSuffix) const;

    std::string m_localeName;
    std::string m_codeset;
    bool m_isUtf8;
    Descriptors m_strict;
    Descriptors m_translit;
};

}  // namespace sarvik
