/*
 * Keeps one log line in a heap buffer that CopyBytes fills and ends with a zero that m_size does
 * not count.
 */
#include "src/lib/tlmLogger/fileLib/LogLine.h"

#include <cstring>
#include <utility>

namespace telemetry {

std::unique_ptr<char[]> LogLine::CopyBytes(std::string_view bytes) {
    auto buffer = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return buffer;
}

LogLine::LogLine(std::string_view bytes, sarvik::log::Level level)
    : m_buffer(CopyBytes(bytes)), m_size(static_cast<int32_t>(bytes.size())), m_level(level) {}

LogLine::LogLine(const LogLine& other)
    : m_buffer(other.m_buffer ? CopyBytes(other.Bytes()) : nullptr), m_size(other.m_size), m_level(other.m_level) {}

// Copies into a temporary and then calls the move assignment, so a failed allocation leaves this
// line as it was.
LogLine& LogLine::operator=(const LogLine& other) {
    if (this != &other)
        *this = LogLine(other);
    return *this;
}

// Size and level are reset along with the buffer, so the source is the same as a default-made line
// and its size never outlives its bytes.
LogLine::LogLine(LogLine&& other) noexcept
    : m_buffer(std::move(other.m_buffer)),
      m_size(std::exchange(other.m_size, 0)),
      m_level(std::exchange(other.m_level, sarvik::log::Level::Disabled)) {}

LogLine& LogLine::operator=(LogLine&& other) noexcept {
    m_buffer = std::move(other.m_buffer);
    m_size = std::exchange(other.m_size, 0);
    m_level = std::exchange(other.m_level, sarvik::log::Level::Disabled);
    return *this;
}

}  // namespace telemetry
