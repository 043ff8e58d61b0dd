/*
 * Renders a record by running six part formatters in turn over one buffer, each appending its
 * piece. Their format strings are handed over once, at construction, and each piece before the
 * text brings its own trailing space.
 */
#include "sarvik/log/DefaultFormatter.h"

namespace sarvik::log {

namespace {

// Left undefined, so a character type without its own formats fails to compile.
template <typename Char>
struct DefaultFormats;

template <>
struct DefaultFormats<char> {
    static constexpr const char* kTimestamp = "{:%Y-%m-%d %H:%M:%S%z} ";
    static constexpr const char* kLevel = "{:5} ";
    static constexpr const char* kThreadId = "0x{:05x} ";
    static constexpr const char* kLoggerName = "[{}] ";
    // The space sits inside the field, so it disappears together with a missing location.
    static constexpr const char* kSourceLocation = "{:[%b:%l] }";
    static constexpr const char* kText = "{}";
};

}  // namespace

template <typename Char>
DefaultFormatter<Char>::DefaultFormatter()
    : m_timestamp(DefaultFormats<Char>::kTimestamp),
      m_level(DefaultFormats<Char>::kLevel),
      m_threadId(DefaultFormats<Char>::kThreadId),
      m_loggerName(DefaultFormats<Char>::kLoggerName),
      m_sourceLocation(DefaultFormats<Char>::kSourceLocation),
      m_text(DefaultFormats<Char>::kText) {}

template <typename Char>
void DefaultFormatter<Char>::Format(const Message& message, LineBuffer<Char>& buffer) const {
    m_timestamp.Format(message, buffer);
    m_level.Format(message, buffer);
    m_threadId.Format(message, buffer);
    m_loggerName.Format(message, buffer);
    m_sourceLocation.Format(message, buffer);
    m_text.Format(message, buffer);
}

// Matches the extern template in the header, which keeps other sources from instantiating it
// themselves.
template class DefaultFormatter<char>;

}  // namespace sarvik::log
