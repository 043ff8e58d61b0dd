/*
 * Renders single fields of a log record into the caller's line buffer. Each Format takes one field
 * from the message, adapts it where needed and passes it to the inherited FormatField, which
 * applies the format parsed at construction. Output is appended, so parts called in turn on one
 * buffer build up a line. The level part alone renders its texts in advance.
 */
#include "sarvik/log/PartFormatters.h"

#include <chrono>

#include "sarvik/base/StringConversion.h"

namespace sarvik::log::detail {

template <typename Char>
void TimestampFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    // The cast cuts off the remainder: 1700000000123999 microseconds become 1700000000123
    // milliseconds, never 124.
    const auto time = LocalTimestamp(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(message.timestamp)));
    this->FormatField(time, buffer);
}

template <typename Char>
LevelFormatter<Char>::LevelFormatter(std::basic_string<Char> format) : PartFormatter<Char, Level>(std::move(format)) {
    // A format that fails must not throw out of the constructor. The flag then stays false, and
    // Format goes through FormatField, where the error reaches whoever writes a record.
    try {
        for (int level = kFirst; level <= kLast; ++level) {
            LineBuffer<Char> text;
            this->FormatField(static_cast<Level>(level), text);
            m_rendered[level - kFirst].assign(text.data(), text.size());
        }
        m_prerendered = true;
    } catch (...) {
        m_prerendered = false;
    }
}

template <typename Char>
void LevelFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    const int level = static_cast<int>(message.level);
    // A level outside the table, such as 42 cast to Level, has no slot and would index past the
    // array.
    if (!m_prerendered || level < kFirst || level > kLast) {
        this->FormatField(message.level, buffer);
        return;
    }
    const auto& text = m_rendered[level - kFirst];
    buffer.append(text.data(), text.data() + text.size());
}

template <typename Char>
void ThreadIdFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    this->FormatField(message.threadId, buffer);
}

template <typename Char>
void LoggerNameFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    this->FormatField(fmt::basic_string_view<Char>(message.loggerName.data(), message.loggerName.size()), buffer);
}

template <typename Char>
void SourceLocationFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    // Returning before FormatField also drops the format's literal text, so no empty brackets stay
    // in the line.
    if (message.location.Empty())
        return;
    this->FormatField(message.location, buffer);
}

template <typename Char>
void MessageTextFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    // An encoding that matches neither case appends nothing, not even the format's literal text.
    switch (message.encoding) {
        case MessageEncoding::Multibyte: {
            const auto text = message.GetTextStringView<char>();
            this->FormatField(fmt::string_view(text.data(), text.size()), buffer);
            return;
        }
        case MessageEncoding::Wide: {
            const auto converted =
                ConvertWideToMultibyte(message.GetTextStringView<wchar_t>(), ConvertStringMode::Transliterate);
            // A failed conversion still prints the format's literal text around an empty field.
            this->FormatField(converted ? fmt::string_view(converted->data(), converted->size()) : fmt::string_view(),
                              buffer);
            return;
        }
    }
}

template class TimestampFormatter<char>;
template class LevelFormatter<char>;
template class ThreadIdFormatter<char>;
template class LoggerNameFormatter<char>;
template class SourceLocationFormatter<char>;
template class MessageTextFormatter<char>;

}  // namespace sarvik::log::detail
