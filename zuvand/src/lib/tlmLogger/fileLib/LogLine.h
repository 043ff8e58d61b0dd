#pragma once
// One formatted record on its own for the log-file layer: the bytes of the line (line feed
// included) in a buffer of its own, and the record's level, which picks the files. The file sink
// hands its records over in batches instead (LogLineBatch).
//
//   files.WriteMsg(LogLine(formatted, sarvik::log::Level::Info));
//
// Copying makes a new buffer; moving takes it and leaves the source empty.

#include <cstdint>
#include <memory>
#include <string_view>

#include "sarvik/log/Level.h"

namespace telemetry {

class LogLine {
public:
    LogLine() = default;
    LogLine(std::string_view bytes, sarvik::log::Level level);
    LogLine(const LogLine& other);
    LogLine& operator=(const LogLine& other);
    LogLine(LogLine&& other) noexcept;
    LogLine& operator=(LogLine&& other) noexcept;
    ~LogLine() = default;

    const char* Data() const noexcept { return m_buffer.get(); }
    int32_t Size() const noexcept { return m_size; }
    sarvik::log::Level Level() const noexcept { return m_level; }
    std::string_view Bytes() const noexcept {
        return m_buffer ? std::string_view(m_buffer.get(), static_cast<size_t>(m_size)) : std::string_view();
    }

private:
    // One byte more than the line, zero, so the buffer also reads as a C string.
    static std::unique_ptr<char[]> CopyBytes(std::string_view bytes);

    std::unique_ptr<char[]> m_buffer;
    int32_t m_size = 0;
    sarvik::log::Level m_level = sarvik::log::Level::Disabled;
};

}  // namespace telemetry
