#include "MacOSNative/macOS/Common/CacheText.h"

#include <optional>

#include "platform/cf/Utf8.h"

namespace macosnative {
namespace {

constexpr std::string_view kUrlScheme = "file://";

// The bytes a URL's path keeps as they are: the unreserved characters and the separator.
bool KeptInUrl(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

std::optional<unsigned char> HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<unsigned char>(digit - '0');
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<unsigned char>(digit - 'A' + 10);
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<unsigned char>(digit - 'a' + 10);
    }
    return std::nullopt;
}

// The bytes of a percent-encoded path, or absent when it is not one.
std::optional<std::string> PercentDecoded(std::string_view encoded) {
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        const auto byte = static_cast<unsigned char>(encoded[at]);
        if (byte != '%') {
            if (!KeptInUrl(byte)) {
                return std::nullopt;
            }
            bytes += static_cast<char>(byte);
            continue;
        }
        const auto high = at + 2 < encoded.size() ? HexDigit(encoded[at + 1]) : std::nullopt;
        const auto low = high ? HexDigit(encoded[at + 2]) : std::nullopt;
        if (!low) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*high << 4 | *low);
        at += 2;
    }
    return bytes;
}

}  // namespace

std::string CacheText::fromName(std::string_view name) {
    const bool keptAsItIs = !name.starts_with(kUrlScheme) && name.find('\0') == std::string_view::npos &&
                            platform::cf::utf8::Utf16Length(name).has_value();
    if (keptAsItIs) {
        return std::string(name);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(kUrlScheme);
    url.reserve(kUrlScheme.size() + name.size() * 3);
    for (const char character : name) {
        const auto byte = static_cast<unsigned char>(character);
        if (KeptInUrl(byte)) {
            url += character;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

std::string CacheText::toName(std::string_view text) {
    if (!text.starts_with(kUrlScheme)) {
        return std::string(text);
    }
    auto name = PercentDecoded(text.substr(kUrlScheme.size()));
    return name ? std::move(*name) : std::string(text);
}

}  // namespace macosnative
