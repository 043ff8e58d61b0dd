#pragma once
// Renders one log record as text; sinks use it to turn a Message into a line.
//
//   fmt::basic_memory_buffer<char, 500> line;
//   formatter->Format(message, line);          // appends, never clears
//
// Format is const and keeps no state: one formatter renders records of many threads at once.
// Only narrow (char) formatters are built; the character type stays a parameter so a wide
// line format can join without changing the interface.

#include <fmt/format.h>

#include "sarvik/log/Message.h"

namespace sarvik::log {

inline constexpr std::size_t kLineBufferInlineSize = 500;

template <typename Char>
using LineBuffer = fmt::basic_memory_buffer<Char, kLineBufferInlineSize>;

template <typename Char>
class Formatter {
public:
    Formatter() = default;
    Formatter(const Formatter&) = default;
    Formatter& operator=(const Formatter&) = default;
    virtual ~Formatter() = default;

    virtual void Format(const Message& message, LineBuffer<Char>& buffer) const = 0;
};

}  // namespace sarvik::log
