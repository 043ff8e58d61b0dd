/*
 * Keeps one object of iconv descriptors per thread and replaces it whole when the LC_CTYPE name
 * has changed since it was built. The strict and the transliterating set are each opened together
 * at the first request for them. A replacement closes the old descriptors, so an iconv_t must not
 * be kept across a later GetThreadLocales call.
 */
#include "sarvik/base/Locales.h"

#include <langinfo.h>
#include <strings.h>
#include <clocale>
#include <cstring>

namespace sarvik {

namespace {

const char* CurrentLocaleName() {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name ? name : "";
}

constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kWide = "WCHAR_T";
constexpr const char* kTranslit = "//TRANSLIT";

}  // namespace

Locales::Locales() : Locales(CurrentLocaleName(), nl_langinfo(CODESET)) {}

Locales::Locales(std::string localeName, std::string codeset)
    : m_localeName(std::move(localeName)), m_codeset(std::move(codeset)), m_isUtf8(IsUtf8Codeset(m_codeset)) {}

Locales& Locales::GetThreadLocales() {
    thread_local Locales locales;
    if (locales.m_localeName != CurrentLocaleName())
        locales = Locales();
    return locales;
}

bool Locales::IsUtf8Codeset(const std::string& codeset) {
    return ::strcasecmp(codeset.c_str(), kUtf8) == 0;
}

Locales::Descriptors& Locales::GetStrictDescriptors() {
    if (!m_strict.opened)
        Open(m_strict, "");
    return m_strict;
}

Locales::Descriptors& Locales::GetTranslitDescriptors() {
    if (!m_translit.opened)
        Open(m_translit, kTranslit);
    return m_translit;
}

void Locales::Open(Descriptors& set, const std::string& targetSuffix) const {
    const auto open = [&](unique_iconv& slot, const std::string& target, const std::string& source) {
        // iconv_open takes the target first: the transliterating utf8ToWide opens
        // "WCHAR_T//TRANSLIT" from "UTF-8". Failure returns -1, which is the slot's invalid value.
        slot.reset(::iconv_open((target + targetSuffix).c_str(), source.c_str()));
    };
    open(set.multibyteToWide, kWide, m_codeset);
    open(set.utf8ToWide, kWide, kUtf8);
    open(set.wideToUtf8, kUtf8, kWide);
    open(set.wideToMultibyte, m_codeset, kWide);
    if (!m_isUtf8) {
        open(set.multibyteToUtf8, kUtf8, m_codeset);
        open(set.utf8ToMultibyte, m_codeset, kUtf8);
    }
    set.opened = true;
}

}  // namespace sarvik
