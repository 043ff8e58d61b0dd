/*
 * Works on text as a sequence of code points: the public functions other than splitDroppingEmpty
 * decode their bytes through CodePoints, cut or count there, and encode the result again with
 * Utf8. Cutting between code points keeps a break character of several bytes whole, and whatever
 * comes back is valid UTF-8 even when the input was not. splitDroppingEmpty compares single bytes
 * instead and returns pieces of the input unchanged. No state is kept between calls.
 */
#include "MacOSNative/macOS/ServiceEvents/ToolText.h"

#include <optional>

#include "platform/cf/Utf8.h"

namespace macosnative {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `at` and its length in bytes; absent for an invalid sequence (its first byte
// is then replaced alone).
std::optional<std::pair<char32_t, std::size_t>> NextCodePoint(std::string_view text, std::size_t at) {
    // Through unsigned char, because a plain char may be signed: a lead byte such as 0xC3 would
    // then be negative and pass the ASCII test below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return std::pair<char32_t, std::size_t>{lead, 1};
    }
    std::size_t length = 0;
    char32_t point = 0;
    char32_t lowest = 0;
    // The high bits of the lead byte give the length and its low bits start the value. `lowest` is
    // the smallest code point that needs this length, kept for the overlong check at the end.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before any following byte is read, so a sequence cut off by the end of the text
    // never reads past it.
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each following byte adds six bits: E2 80 A8 goes 0x2, 0x80, 0x2028, the line separator.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below 0x80), values past the last code point and the
    // surrogate range, none of which UTF-8 allows.
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair<char32_t, std::size_t>{point, length};
}

// The text's code points; the text is valid UTF-8 (decodeUtf8Replacing's output) or is read as
// if replaced.
std::u32string CodePoints(std::string_view text) {
    std::u32string points;
    for (std::size_t at = 0; at < text.size();) {
        const auto next = NextCodePoint(text, at);
        points += next ? next->first : kReplacement;
        // An invalid sequence moves on by one byte only, so the bytes after it get their own
        // chance: E2 followed by "a" becomes U+FFFD and "a", while a cut-off E2 80 becomes two
        // U+FFFD.
        at += next ? next->second : 1;
    }
    return points;
}

std::string Utf8(std::u32string_view points) {
    std::string out;
    for (char32_t point : points) {
        platform::cf::utf8::AppendCodePoint(out, point);
    }
    return out;
}

bool IsLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool IsWhiteOrBreak(char32_t c) {
    return c == '\t' || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000 || IsLineBreak(c);
}

}  // namespace

std::string decodeUtf8Replacing(std::string_view bytes) {
    return Utf8(CodePoints(bytes));
}

std::vector<std::string> toolLines(std::string_view text) {
    const std::u32string points = CodePoints(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Runs one past the last point so that the end of the text closes a final line that has no
    // break.
    for (std::size_t at = 0; at <= points.size(); ++at) {
        if (at < points.size() && !IsLineBreak(points[at])) {
            continue;
        }
        // Drops empty lines, which is also what makes CR LF one break: in "a\r\nb" the CR ends
        // "a", and the LF then finds nothing between itself and `start`.
        if (at > start) {
            lines.push_back(Utf8(std::u32string_view(points).substr(start, at - start)));
        }
        start = at + 1;
    }
    return lines;
}

std::string trimmed(std::string_view text) {
    const std::u32string points = CodePoints(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && IsWhiteOrBreak(points[begin])) {
        ++begin;
    }
    while (end > begin && IsWhiteOrBreak(points[end - 1])) {
        --end;
    }
    return Utf8(std::u32string_view(points).substr(begin, end - begin));
}

// The separator must be ASCII: bytes of longer UTF-8 sequences are all 0x80 or above, so it cannot
// match inside a character. Dropping empty pieces shifts later ones, as "a\t\tb" gives "a" and "b"
// at 0 and 1.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t found = text.find(separator, start);
        const std::size_t end = found == std::string_view::npos ? text.size() : found;
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        if (found == std::string_view::npos) {
            break;
        }
        start = found + 1;
    }
    return pieces;
}

std::size_t characterCount(std::string_view text) {
    return CodePoints(text).size();
}

}  // namespace macosnative
