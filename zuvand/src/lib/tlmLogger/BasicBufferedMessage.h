#pragma once
// A self-contained copy of one log record. A record handed to a sink points into its logger and
// into the logging call's stack; this copy keeps the logger name and the text in a buffer of its
// own (BufferSize bytes inline, heap memory only beyond that), so it can be formatted after the
// call has returned. Wide text is converted to UTF-8 on the way in, so the copy is always narrow.
//
//   BasicBufferedMessage<4096> copy(message);
//   formatter->Format(copy.Get(), buffer);
//
// Not copyable or movable: the copy's record points into the copy itself.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "sarvik/log/Message.h"

namespace telemetry {

template <std::size_t BufferSize>
class BasicBufferedMessage {
public:
    explicit BasicBufferedMessage(const sarvik::log::Message& message);
    BasicBufferedMessage(const BasicBufferedMessage&) = delete;
    BasicBufferedMessage& operator=(const BasicBufferedMessage&) = delete;

    const sarvik::log::Message& Get() const noexcept { return m_message; }

private:
    // Room for `size` bytes: the inline buffer when it is big enough, else heap memory.
    char* Reserve(std::size_t size);

    sarvik::log::Message m_message;
    std::array<char, BufferSize> m_buffer;
    std::unique_ptr<char[]> m_overflow;
};

extern template class BasicBufferedMessage<4096>;

}  // namespace telemetry
