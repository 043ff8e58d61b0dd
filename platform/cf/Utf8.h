#pragma once
// UTF-8 checks and re-encodings the string kind needs: validation with the UTF-16 length a
// string reports, and the single-byte encodings' conversions to and from UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cf::utf8 {

// The number of UTF-16 code units of well-formed UTF-8 text, or nothing for malformed text
// (bad lead or continuation bytes, overlong forms, surrogates, code points above U+10FFFF).
std::optional<std::size_t> Utf16Length(std::string_view text);

std::string FromLatin1(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void AppendCodePoint(std::string& text, char32_t point);

// Nothing when the text holds a code point above the encoding's highest (0x7F or 0xFF).
std::optional<std::string> ToSingleByte(std::string_view text, char32_t highest);

}  // namespace platform::cf::utf8
