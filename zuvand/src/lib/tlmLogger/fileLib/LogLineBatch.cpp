/*
 * Packs lines into one byte vector and stores where each ends, so a line starts where its
 * predecessor stopped. After "ab\n" and "c\n" the ends are 3 and 5, and Bytes(1, 2) covers offsets
 * 3 to 5. Append, Clear and swap can make views handed out earlier invalid.
 */
#include "src/lib/tlmLogger/fileLib/LogLineBatch.h"

#include <utility>

namespace telemetry {

void LogLineBatch::Reserve(std::size_t bytes, std::size_t lines) {
    m_bytes.reserve(bytes);
    m_lines.reserve(lines);
}

void LogLineBatch::Append(sarvik::log::Level level, std::string_view bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    m_lines.push_back(Entry{m_bytes.size(), level});
}

void LogLineBatch::Clear() noexcept {
    m_bytes.clear();
    m_lines.clear();
}

void LogLineBatch::swap(LogLineBatch& other) noexcept {
    m_bytes.swap(other.m_bytes);
    m_lines.swap(other.m_lines);
}

LogLineBatch::Line LogLineBatch::operator[](std::size_t index) const noexcept {
    return Line{m_lines[index].level, Bytes(index, index + 1)};
}

std::string_view LogLineBatch::Bytes(std::size_t first, std::size_t last) const noexcept {
    if (first >= last)
        return {};
    const std::size_t begin = Begin(first);
    return std::string_view(m_bytes.data() + begin, m_lines[last - 1].end - begin);
}

}  // namespace telemetry
