/*
 * Steps through a key's path by keeping a view of the current segment and working out positions
 * from where that view points. Both step operators find where the neighbouring segment starts and
 * leave the rest to MoveTo. The key must not change while an iterator stands on it, since the view
 * points into its text.
 */
#include "sarvik/config/KeyIterator.h"

#include <algorithm>

#include "sarvik/config/Key.h"

namespace sarvik::config {

KeyIterator::KeyIterator(const Key& key, std::size_t position) noexcept : m_key(&key) {
    MoveTo(position);
}

std::string_view KeyIterator::Path() const noexcept {
    return m_key ? std::string_view(m_key->GetPath()) : std::string_view();
}

std::size_t KeyIterator::Position() const noexcept {
    // The end is an empty view placed just past the last byte, so its position equals the path's
    // size.
    return m_key ? static_cast<std::size_t>(m_segment.data() - Path().data()) : 0;
}

void KeyIterator::MoveTo(std::size_t position) noexcept {
    const std::string_view path = Path();
    position = std::min(position, path.size());
    std::size_t segmentEnd = path.find(m_key ? m_key->GetSeparator() : '/', position);
    if (segmentEnd == std::string_view::npos)
        segmentEnd = path.size();
    m_segment = path.substr(position, segmentEnd - position);
}

KeyIterator& KeyIterator::operator++() noexcept {
    if (!m_key)
        return *this;
    // In Log/Level the first step goes from 0 to 3, then over the separator to 4; the next reaches
    // 9, the end.
    std::size_t next = Position() + m_segment.size();
    if (next < Path().size())
        ++next;  // step over the separator
    MoveTo(next);
    return *this;
}

KeyIterator KeyIterator::operator++(int) noexcept {
    KeyIterator before = *this;
    ++*this;
    return before;
}

KeyIterator& KeyIterator::operator--() noexcept {
    if (!m_key)
        return *this;
    const std::string_view path = Path();
    const std::size_t position = Position();
    if (position == 0)
        return *this;
    // The previous segment ends at the separator before this one, or at the end of the path.
    const std::size_t previousEnd = position == path.size() ? path.size() : position - 1;
    // Back from 9 in Log/Level, the search finds the separator at 3, so start is 4; from 4 it
    // finds none and start stays 0.
    std::size_t start = 0;
    if (previousEnd > 0) {
        const std::size_t separator = path.rfind(m_key->GetSeparator(), previousEnd - 1);
        start = separator == std::string_view::npos ? 0 : separator + 1;
    }
    MoveTo(start);
    return *this;
}

KeyIterator KeyIterator::operator--(int) noexcept {
    KeyIterator before = *this;
    --*this;
    return before;
}

bool KeyIterator::operator==(const KeyIterator& other) const noexcept {
    // Iterators over two equal but separate Key objects do not match.
    return m_key == other.m_key && Position() == other.Position();
}

}  // namespace sarvik::config
