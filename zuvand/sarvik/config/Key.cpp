#include "sarvik/config/Key.h"

#include "sarvik/base/PlatformStringCaseInsensitive.h"

#include <algorithm>

namespace sarvik::config {

Key::Key(const char* text, char separator) : m_path(text ? text : ""), m_separator(separator) {
    Normalise();
}

Key::Key(const PlatformString& text, char separator) : m_path(text), m_separator(separator) {
    Normalise();
}

Key::Key(PlatformString&& text, char separator) : m_path(std::move(text)), m_separator(separator) {
    Normalise();
}

void Key::Normalise() {
    // Collapse runs of separators in place, then drop one at each end; nothing else changes.
    const char separator = m_separator;
    auto last = std::unique(m_path.begin(), m_path.end(),
                            [separator](char a, char b) { return a == separator && b == separator; });
    m_path.erase(last, m_path.end());
    if (!m_path.empty() && m_path.back() == separator)
        m_path.pop_back();
    if (!m_path.empty() && m_path.front() == separator)
        m_path.erase(0, 1);
}

void Key::Convert(char separator) {
    if (separator == m_separator)
        return;
    std::replace(m_path.begin(), m_path.end(), m_separator, separator);
    m_separator = separator;
}

Key Key::Converted(char separator) const {
    Key copy = *this;
    copy.Convert(separator);
    return copy;
}

int Key::Compare(const Key& other) const {
    if (other.m_separator == m_separator)
        return PlatformStringCaseInsensitiveCompare(m_path, other.m_path);
    return PlatformStringCaseInsensitiveCompare(m_path, other.Converted(m_separator).m_path);
}

bool Key::IsParentKeyOf(const Key& other) const {
    auto mine = Begin();
    auto theirs = other.Begin();
    for (; mine != End(); ++mine, ++theirs) {
        if (theirs == other.End() || *mine != *theirs)
            return false;
    }
    // Exactly one segment left on the other side.
    return theirs != other.End() && ++theirs == other.End();
}

Key Key::LeafKey() const {
    const std::size_t separator = m_path.rfind(m_separator);
    if (separator == PlatformString::npos)
        return *this;
    return Key(PlatformString(std::string_view(m_path).substr(separator + 1)), m_separator);
}

Key Key::operator/(const PlatformString& text) const {
    PlatformString joined;
    joined.reserve(m_path.size() + 1 + text.size());
    joined.append(m_path);
    joined.push_back(m_separator);
    joined.append(text);
    return Key(std::move(joined), m_separator);
}

KeyIterator Key::Begin() const noexcept {
    return KeyIterator(*this, 0);
}

KeyIterator Key::End() const noexcept {
    return KeyIterator(*this, m_path.size());
}

std::size_t Key::Hash() const {
    if (m_separator == kDefaultSeparator)
        return static_cast<std::size_t>(PlatformStringCaseInsensitiveHash(m_path));
    return static_cast<std::size_t>(PlatformStringCaseInsensitiveHash(Converted(kDefaultSeparator).m_path));
}

}  // namespace sarvik::config
