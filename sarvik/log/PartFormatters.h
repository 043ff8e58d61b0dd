#pragma once
// The six pieces of a record line, each a Formatter of one field of the record with its own
// fmt format string; DefaultFormatter strings them together.
//
//   detail::LevelFormatter<char> level("{:5} ");
//   level.Format(message, buffer);               // "warn  "

#include <string>

#include "sarvik/log/Formatter.h"

namespace sarvik::log::detail {

// A part that formats one field with a format string given at construction.
template <typename Char>
class PartFormatter : public Formatter<Char> {
public:
    explicit PartFormatter(std::basic_string<Char> format) : m_format(std::move(format)) {}

protected:
    fmt::basic_string_view<Char> FormatString() const noexcept { return {m_format.data(), m_format.size()}; }

private:
    std::basic_string<Char> m_format;
};

// The record's time in local time, with milliseconds (microseconds truncated).
template <typename Char>
class TimestampFormatter final : public PartFormatter<Char> {
public:
    using PartFormatter<Char>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The level's name.
template <typename Char>
class LevelFormatter final : public PartFormatter<Char> {
public:
    using PartFormatter<Char>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The thread id as an unsigned 64-bit number.
template <typename Char>
class ThreadIdFormatter final : public PartFormatter<Char> {
public:
    using PartFormatter<Char>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

template <typename Char>
class LoggerNameFormatter final : public PartFormatter<Char> {
public:
    using PartFormatter<Char>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The source location; writes nothing at all for an empty location.
template <typename Char>
class SourceLocationFormatter final : public PartFormatter<Char> {
public:
    using PartFormatter<Char>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The text: multibyte as it is, wide converted (transliterating; empty when that fails).
template <typename Char>
class MessageTextFormatter final : public PartFormatter<Char> {
public:
    using PartFormatter<Char>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// Only narrow lines are built.
extern template class TimestampFormatter<char>;
extern template class LevelFormatter<char>;
extern template class ThreadIdFormatter<char>;
extern template class LoggerNameFormatter<char>;
extern template class SourceLocationFormatter<char>;
extern template class MessageTextFormatter<char>;

}  // namespace sarvik::log::detail
