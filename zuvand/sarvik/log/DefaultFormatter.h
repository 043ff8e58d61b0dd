#pragma once
// The record line of zuvand:
//   "2023-11-14 22:13:20.123+0000 info  0x0001f [ipc::lib] [Link.cpp:42] text"
// local time with milliseconds, level name padded to five, thread id in hexadecimal, logger
// name, source location (left out for records without one), then the text. No line end.
//
//   auto sink = CreateStdoutSinkMultibyte<std::mutex>(CreateDefaultFormatter<char>());
//
// Immutable; renders records of many threads at once.

#include <memory>

#include "sarvik/log/PartFormatters.h"

namespace sarvik::log {

template <typename Char>
class DefaultFormatter final : public Formatter<Char> {
public:
    DefaultFormatter();
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;

private:
    detail::TimestampFormatter<Char> m_timestamp;
    detail::LevelFormatter<Char> m_level;
    detail::ThreadIdFormatter<Char> m_threadId;
    detail::LoggerNameFormatter<Char> m_loggerName;
    detail::SourceLocationFormatter<Char> m_sourceLocation;
    detail::MessageTextFormatter<Char> m_text;
};

template <typename Char>
std::unique_ptr<DefaultFormatter<Char>> CreateDefaultFormatter() {
    return std::make_unique<DefaultFormatter<Char>>();
}

extern template class DefaultFormatter<char>;

}  // namespace sarvik::log
