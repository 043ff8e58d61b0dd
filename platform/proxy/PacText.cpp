// Re-encoding the interpreter's texts: Latin-1 sources, and CESU-8 answers made UTF-8.
#include "platform/proxy/PacText.h"

#include <cstdint>

#include "platform/cf/Utf8.h"

namespace platform::proxy {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// One character at text[pos], surrogates included; the bytes it takes, 0 when none begins there.
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    const uint8_t lead = byte(0);
    std::size_t size = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        size = 2, minimum = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, minimum = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, minimum = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - pos < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return c < minimum || c > 0x10FFFF ? 0 : size;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string PacText::scriptSource(std::string_view script) {
    if (cf::utf8::Utf16Length(script))
        return std::string(script);
    return cf::utf8::FromLatin1(script);
}

std::string PacText::fromInterpreter(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        const std::size_t size = decodeAt(text, pos, c);
        if (size == 0) {
            append(out, kReplacement);
            ++pos;
            continue;
        }
        pos += size;
        if (isHighSurrogate(c) && pos < text.size()) {
            char32_t low = 0;
            const std::size_t lowSize = decodeAt(text, pos, low);
            if (lowSize != 0 && isLowSurrogate(low)) {
                append(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                pos += lowSize;
                continue;
            }
        }
        append(out, isHighSurrogate(c) || isLowSurrogate(c) ? kReplacement : c);
    }
    return out;
}

}  // namespace platform::proxy
