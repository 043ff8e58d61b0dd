#pragma once
// The string type of zuvand: text in the multibyte encoding of the calling thread's C locale.
//
//   sarvik::PlatformString name = "ipc::lib";
//   auto utf8 = name.ToUtf8String(sarvik::ConvertStringMode::Transliterate);
//   auto back = sarvik::PlatformString::FromUtf8(fileText, sarvik::ConvertStringMode::Strict);
//   fmt::format("[{}]", name);
//
// A std::string with no data of its own: its bytes are used as they are by every consumer and
// never re-encoded implicitly. Conversions to and from UTF-8 go through StringConversion.h.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "sarvik/base/Expected.h"
#include "sarvik/base/StringConversion.h"

namespace sarvik {

class PlatformString : public std::string {
public:
    using std::string::string;
    PlatformString() = default;
    PlatformString(const std::string& text) : std::string(text) {}                 // NOLINT: same bytes
    PlatformString(std::string&& text) noexcept : std::string(std::move(text)) {}  // NOLINT
    using std::string::operator=;

    // UTF-8 to the locale's encoding; conversion errors are passed on.
    static expected<PlatformString, std::error_code> FromUtf8(std::string_view text, ConvertStringMode mode);
    expected<std::string, std::error_code> ToUtf8String(ConvertStringMode mode) const;

    // The bytes are already in the locale's encoding: always an unchanged copy.
    static expected<PlatformString, std::error_code> FromMultibyte(std::string_view text, ConvertStringMode mode);
    expected<std::string, std::error_code> ToMultibyteString(ConvertStringMode mode) const;
};

}  // namespace sarvik

template <>
struct std::hash<sarvik::PlatformString> : std::hash<std::string> {};

// Formats exactly as a string_view: fill, alignment, width and precision; bytes unchanged.
template <>
struct fmt::formatter<sarvik::PlatformString> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const sarvik::PlatformString& text, FormatContext& ctx) const -> decltype(ctx.out()) {
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
    }
};
