/*
 * Turns single fields of a log record into text appended to a line buffer. Each Format picks its
 * field, converts it where needed and passes it with the part's own format string to FormatOne.
 * The parts share no state, so a line is built by calling them in turn on one buffer.
 */
#include "sarvik/log/PartFormatters.h"

#include <chrono>

#include "sarvik/base/StringConversion.h"
#include "sarvik/log/LocalTimestamp.h"
#include "sarvik/log/SourceLocationFormat.h"

namespace sarvik::log::detail {

namespace {

// The format string is known only at run time, so a specification that does not suit the value
// makes fmt throw format_error instead of failing the build.
template <typename Char, typename T>
void FormatOne(LineBuffer<Char>& buffer, fmt::basic_string_view<Char> format, const T& value) {
    fmt::vformat_to(std::back_inserter(buffer), format, fmt::make_format_args(value));
}

}  // namespace

template <typename Char>
void TimestampFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    // The cast cuts toward zero: 1999 microseconds become 1 millisecond.
    const auto time = LocalTimestamp(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(message.timestamp)));
    FormatOne(buffer, this->FormatString(), time);
}

template <typename Char>
void LevelFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    FormatOne(buffer, this->FormatString(), message.level);
}

template <typename Char>
void ThreadIdFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    FormatOne(buffer, this->FormatString(), message.threadId);
}

template <typename Char>
void LoggerNameFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    FormatOne(buffer, this->FormatString(), message.loggerName);
}

template <typename Char>
void SourceLocationFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    // Returning here also drops the fixed text of the format string, such as brackets or a
    // trailing space.
    if (message.location.Empty()) return;
    FormatOne(buffer, this->FormatString(), message.location);
}

template <typename Char>
void MessageTextFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    switch (message.encoding) {
        case MessageEncoding::Multibyte:
            FormatOne(buffer, this->FormatString(), message.GetTextStringView<char>());
            return;
        case MessageEncoding::Wide: {
            const auto converted =
                ConvertWideToMultibyte(message.GetTextStringView<wchar_t>(), ConvertStringMode::Transliterate);
            // After a failed conversion the empty text is still formatted, so the fixed text and
            // padding around it stay.
            FormatOne(buffer, this->FormatString(), converted ? *converted : std::string());
            return;
        }
    }
}

// The template bodies are visible in this file alone, so another character type needs its
// instantiations here.
template class TimestampFormatter<char>;
template class LevelFormatter<char>;
template class ThreadIdFormatter<char>;
template class LoggerNameFormatter<char>;
template class SourceLocationFormatter<char>;
template class MessageTextFormatter<char>;

}  // namespace sarvik::log::detail
