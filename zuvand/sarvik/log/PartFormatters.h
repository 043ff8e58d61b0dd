#pragma once
// The six pieces of a record line, each a Formatter of one field of the record with its own
// fmt format string; DefaultFormatter strings them together.
//
//   detail::LevelFormatter<char> level("{:5} ");
//   level.Format(message, buffer);               // "warn  "

#include <string>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/CompiledFormat.h"
#include "sarvik/log/Formatter.h"
#include "sarvik/log/Level.h"
#include "sarvik/log/LocalTimestamp.h"
#include "sarvik/log/SourceLocationFormat.h"

namespace sarvik::log::detail {

// A part that formats one field, of type Field, with a format string given at construction.
// The format is parsed once, here, and applied to every record.
template <typename Char, typename Field>
class PartFormatter : public Formatter<Char> {
public:
    explicit PartFormatter(std::basic_string<Char> format) : m_format(std::move(format)) {}

protected:
    void FormatField(const Field& field, LineBuffer<Char>& buffer) const { m_format.Format(field, buffer); }

private:
    CompiledFormat<Char, Field> m_format;
};

// The record's time in local time, with milliseconds (microseconds truncated).
template <typename Char>
class TimestampFormatter final : public PartFormatter<Char, LocalTimestamp> {
public:
    using PartFormatter<Char, LocalTimestamp>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The level's name. The few possible texts are rendered once, at construction.
template <typename Char>
class LevelFormatter final : public PartFormatter<Char, Level> {
public:
    explicit LevelFormatter(std::basic_string<Char> format);
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;

private:
    static constexpr int kFirst = static_cast<int>(Level::Disabled);
    static constexpr int kLast = static_cast<int>(Level::Trace);
    std::basic_string<Char> m_rendered[kLast - kFirst + 1];
    bool m_prerendered = false;  // false when the format fails; it then fails on every record
};

// The thread id as an unsigned 64-bit number.
template <typename Char>
class ThreadIdFormatter final : public PartFormatter<Char, uint64_t> {
public:
    using PartFormatter<Char, uint64_t>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

template <typename Char>
class LoggerNameFormatter final : public PartFormatter<Char, fmt::basic_string_view<Char>> {
public:
    using PartFormatter<Char, fmt::basic_string_view<Char>>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The source location; writes nothing at all for an empty location.
template <typename Char>
class SourceLocationFormatter final : public PartFormatter<Char, SourceLocation> {
public:
    using PartFormatter<Char, SourceLocation>::PartFormatter;
    void Format(const Message& message, LineBuffer<Char>& buffer) const override;
};

// The text: multibyte as it is, wide converted (transliterating; empty when that fails).
template <typename Char>
class MessageTextFormatter final : public PartFormatter<Char, fmt::basic_string_view<Char>> {
public:
    using PartFormatter<Char, fmt::basic_string_view<Char>>::PartFormatter;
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
