#include "MacOSNative/macOS/AppEvents/AsciiImageLine.h"

namespace macosnative {
namespace {

constexpr auto npos = std::string_view::npos;

// The pattern's \s on ASCII.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsHexDigit(char c) {
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

// "\s+" at `at`: where the blanks end; npos without one.
std::size_t AfterBlanks(std::string_view line, std::size_t at) {
    if (at >= line.size() || !IsBlank(line[at])) {
        return npos;
    }
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    return at;
}

// "0x[a-f0-9]+\s+" at `at`: where it ends; npos when it is not there.
std::size_t AfterAddress(std::string_view line, std::size_t at) {
    if (at == npos || at + 2 > line.size() || line[at] != '0' || (line[at + 1] | 0x20) != 'x') {
        return npos;
    }
    const std::size_t digits = at + 2;
    at = digits;
    while (at < line.size() && IsHexDigit(line[at])) {
        ++at;
    }
    return at == digits ? npos : AfterBlanks(line, at);
}

// Where "\s+(.+)" after a ">" at `at` takes the path from; npos when it cannot.
std::size_t PathAfter(std::string_view line, std::size_t at) {
    const std::size_t path = AfterBlanks(line, at + 1);
    return path < line.size() ? path : npos;
}

}  // namespace

std::optional<AsciiImageLine> AsciiImageLine::read(std::string_view line) {
    std::size_t at = AfterAddress(line, 0);
    if (at >= line.size() || line[at] != '-') {
        return std::nullopt;
    }
    at = AfterAddress(line, AfterBlanks(line, at + 1));
    if (at >= line.size()) {
        return std::nullopt;
    }
    std::size_t nameEnd = at;
    while (nameEnd < line.size() && !IsBlank(line[nameEnd])) {
        ++nameEnd;
    }
    std::string_view name = line.substr(at, nameEnd - at);
    // "\+?(\S+)": a lone "+" is the name itself.
    if (name.size() > 1 && name.front() == '+') {
        name.remove_prefix(1);
    }
    const std::size_t open = AfterBlanks(line, nameEnd);
    if (open >= line.size() || line[open] != '(') {
        return std::nullopt;
    }
    // Whether a ">" closes the identifier depends only on what follows it, so the last that does
    // serves every ")": one pass from the end for each.
    std::size_t close = line.size();
    std::size_t path = npos;
    for (std::size_t angle = line.rfind('>'); angle != npos && angle > open; angle = line.rfind('>', angle - 1)) {
        if ((path = PathAfter(line, angle)) != npos) {
            close = angle;
            break;
        }
    }
    if (path == npos) {
        return std::nullopt;
    }
    for (std::size_t paren = line.rfind(')', close); paren != npos && paren >= open + 2;
         paren = line.rfind(')', paren - 1)) {
        const std::size_t identifier = AfterBlanks(line, paren + 1);
        if (identifier != npos && identifier + 2 <= close && line[identifier] == '<') {
            return AsciiImageLine{name, line.substr(open + 1, paren - open - 1), line.substr(path)};
        }
    }
    return std::nullopt;
}

}  // namespace macosnative
