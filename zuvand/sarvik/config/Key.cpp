#include "sarvik/config/Key.h"

#include "sarvik/base/PlatformStringCaseInsensitive.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace sarvik::config {
namespace {

// Lowers a byte as the case-insensitive hash does (bytes above 0x7F stay as they are), so keys
// that compare equal always hash alike; the C library's comparison would stop at a NUL and, in
// a single-byte locale, lower bytes the hash leaves alone.
int Folded(char c) {
    return c < 0 ? c : std::tolower(c);
}

// Each key's own separator ends a segment and sorts below every byte, which orders keys by
// their segments: a shorter segment, then a shorter key, comes first.
constexpr int kSegmentEnd = INT_MIN;

int TokenAt(std::string_view path, std::size_t index, char separator) {
    return path[index] == separator ? kSegmentEnd : Folded(path[index]);
}

}  // namespace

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

PlatformString Key::SpeltWith(char separator) const {
    PlatformString path = m_path;
    if (separator != m_separator)
        std::replace(path.begin(), path.end(), m_separator, separator);
    return path;
}

void Key::Convert(char separator) {
    if (separator == m_separator)
        return;
    m_path = SpeltWith(separator);
    m_separator = separator;
    Normalise();
}

Key Key::Converted(char separator) const {
    Key copy = *this;
    copy.Convert(separator);
    return copy;
}

int Key::Compare(const Key& other) const {
    const std::string_view mine = m_path;
    const std::string_view theirs = other.m_path;
    const std::size_t common = std::min(mine.size(), theirs.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int a = TokenAt(mine, i, m_separator);
        const int b = TokenAt(theirs, i, other.m_separator);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return mine.size() < theirs.size() ? -1 : (mine.size() == theirs.size() ? 0 : 1);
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
    Key joined;
    joined.m_separator = m_separator;
    joined.m_path.reserve(m_path.size() + 1 + text.size());
    joined.m_path.append(m_path);
    if (!m_path.empty())
        joined.m_path.push_back(m_separator);
    joined.m_path.append(text);
    // This path is normal already, so only a segment holding separators (or none) can spoil it.
    if (text.empty() || text.find(m_separator) != PlatformString::npos)
        joined.Normalise();
    return joined;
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
    return static_cast<std::size_t>(PlatformStringCaseInsensitiveHash(SpeltWith(kDefaultSeparator)));
}

}  // namespace sarvik::config
