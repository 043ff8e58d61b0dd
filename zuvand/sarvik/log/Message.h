#pragma once
// One log record as a logger hands it to its sinks.
//
//   void MySink::Log(const sarvik::log::Message& message) {
//       if (message.encoding == MessageEncoding::Multibyte) Write(message.GetTextStringView<char>());
//   }
//
// It lives on the stack of the delivering call and points into the logger and the formatting
// buffer: valid only during each sink's Log call. A sink that keeps anything copies it.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/Level.h"

namespace sarvik::log {

enum class MessageEncoding : uint8_t {
    Multibyte = 0,  // narrow text in the C locale's multibyte encoding
    Wide = 1,       // wchar_t text; the record formatter converts it
};

template <typename Char>
constexpr MessageEncoding GetCharacterMessageEncoding() noexcept {
    static_assert(std::is_same_v<Char, char> || std::is_same_v<Char, wchar_t>);
    return std::is_same_v<Char, char> ? MessageEncoding::Multibyte : MessageEncoding::Wide;
}

struct Message {
    Level level = Level::Disabled;
    std::string_view loggerName;
    MessageEncoding encoding = MessageEncoding::Multibyte;
    const void* text = nullptr;
    uint64_t size = 0;  // in characters of the encoding, without the terminating zero
    SourceLocation location;
    uint64_t timestamp = 0;  // microseconds since the Unix epoch, wall clock
    uint64_t threadId = 0;   // system-wide id of the logging thread

    template <typename Char>
    std::basic_string_view<Char> GetTextStringView() const noexcept {
        return {static_cast<const Char*>(text), static_cast<std::size_t>(size)};
    }
};

}  // namespace sarvik::log
