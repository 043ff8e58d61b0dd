/*
 * Converts between UTF-8 and single-byte text and measures UTF-8 in UTF-16 units. Both functions
 * that read UTF-8 step through it with one strict decoder, which reports the bytes used or 0, and
 * they give up at the first malformed sequence. The writing side works by value range and does no
 * validation.
 */
#include "platform/cf/Utf8.h"

#include <cstdint>

namespace platform::cf::utf8 {

namespace {

// Decodes one code point at text[pos]; returns the number of bytes used, 0 when malformed.
std::size_t Decode(std::string_view text, std::size_t pos, char32_t& codePoint) {
    // Indexes count from pos, which must lie inside the text because the lead byte is read before
    // any bounds check.
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    const uint8_t lead = byte(0);
    std::size_t size;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        size = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (pos + size > text.size())
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to the
    // surrogate 0xD800.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return size;
}

}  // namespace

std::optional<std::size_t> Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t codePoint;
        const std::size_t size = Decode(text, pos, codePoint);
        if (size == 0)
            return std::nullopt;
        // Code points from 0x10000 up need a surrogate pair in UTF-16.
        units += codePoint >= 0x10000 ? 2 : 1;
        pos += size;
    }
    return units;
}

std::string FromLatin1(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            result.push_back(c);
        } else {
            // E9 becomes C3 A9: the top two bits go in the first byte, the low six in the second.
            result.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            result.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return result;
}

void AppendCodePoint(std::string& text, char32_t point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18));
        text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

std::optional<std::string> ToSingleByte(std::string_view text, char32_t highest) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t codePoint;
        const std::size_t size = Decode(text, pos, codePoint);
        // Malformed text also gives nothing, not just a code point above the limit.
        if (size == 0 || codePoint > highest)
            return std::nullopt;
        // The narrowing keeps the whole value as long as highest is at most 0xFF.
        result.push_back(static_cast<char>(codePoint));
        pos += size;
    }
    return result;
}

}  // namespace platform::cf::utf8
