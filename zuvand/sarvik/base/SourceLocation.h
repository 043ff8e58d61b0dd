#pragma once
// Where a log call was made: the source path as compiled, the line and the bare function name.
//
//   logger->Info(sarvik::SourceLocation::Current(), "listening on {}", path);
//
// Current() takes the caller's place through default arguments, so it must be called at the
// place to record. A default-constructed location is empty (null, 0, null) and prints nothing.

#include <cstdint>

namespace sarvik {

class SourceLocation {
public:
    constexpr SourceLocation() noexcept = default;
    constexpr SourceLocation(const char* file, uint32_t line, const char* function) noexcept
        : m_file(file), m_line(line), m_function(function) {}

    static constexpr SourceLocation Current(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        return SourceLocation(file, line, function);
    }

    constexpr const char* File() const noexcept { return m_file; }
    constexpr uint32_t Line() const noexcept { return m_line; }
    constexpr const char* Function() const noexcept { return m_function; }
    constexpr bool Empty() const noexcept { return m_file == nullptr && m_line == 0 && m_function == nullptr; }

private:
    const char* m_file = nullptr;
    uint32_t m_line = 0;
    const char* m_function = nullptr;
};

}  // namespace sarvik
