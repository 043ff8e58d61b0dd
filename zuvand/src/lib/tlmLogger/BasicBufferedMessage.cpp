/*
 * Copies a log record's name and text into storage the object owns, then points the copied record
 * at that storage. The constructor does all the work, with Reserve choosing between the inline
 * array and the heap.
 */
#include "src/lib/tlmLogger/BasicBufferedMessage.h"

#include <cstring>
#include <string>

#include "sarvik/base/StringConversion.h"

namespace telemetry {

template <std::size_t BufferSize>
char* BasicBufferedMessage<BufferSize>::Reserve(std::size_t size) {
    if (size <= BufferSize)
        return m_buffer.data();
    m_overflow = std::make_unique_for_overwrite<char[]>(size);
    return m_overflow.get();
}

template <std::size_t BufferSize>
BasicBufferedMessage<BufferSize>::BasicBufferedMessage(const sarvik::log::Message& message) : m_message(message) {
    using sarvik::log::MessageEncoding;
    // Declared outside the branch because text may view it until the copy below is done.
    std::string converted;
    std::string_view text;
    if (message.encoding == MessageEncoding::Wide) {
        sarvik::WideStringView wide(static_cast<const wchar_t*>(message.text), message.size);
        auto utf8 = sarvik::ConvertWideToUtf8(wide, sarvik::ConvertStringMode::Transliterate);
        // If conversion fails, converted stays empty and the record is kept with empty text.
        if (utf8)
            converted = std::move(*utf8);
        text = converted;
    } else {
        text = std::string_view(static_cast<const char*>(message.text), message.size);
    }
    std::string_view name = message.loggerName;

    // Name and text, each followed by a zero byte, in one buffer.
    char* storage = Reserve(name.size() + 1 + text.size() + 1);
    std::memcpy(storage, name.data(), name.size());
    storage[name.size()] = '\0';
    // With a 3-byte name and 5-byte text, the text starts at offset 4 and 10 bytes are used.
    char* textStorage = storage + name.size() + 1;
    std::memcpy(textStorage, text.data(), text.size());
    textStorage[text.size()] = '\0';

    m_message.loggerName = std::string_view(storage, name.size());
    m_message.encoding = MessageEncoding::Multibyte;
    m_message.text = textStorage;
    m_message.size = text.size();
}

// The template bodies are visible only here, so another buffer size needs its own instantiation.
template class BasicBufferedMessage<4096>;

}  // namespace telemetry
