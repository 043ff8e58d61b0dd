/*
 * Reads a diagnostic report into memory as checked UTF-8 and offers the helpers that pick it
 * apart. Reading goes through UntrustedFile first, then through one pass that checks the encoding
 * and learns whether the bytes are ASCII. Trimming and line search work on the caller's text
 * without copying it, and a block cut from a report is decoded as JSON.
 */
#include "MacOSNative/macOS/Common/ReportText.h"

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "platform/json/JsonDocument.h"

namespace macosnative {
namespace {

// The white space trimmed off a line: " \t\r\n\v\f", tested without a search per byte.
bool IsWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

std::optional<std::string> ReportText::read(const std::string& path, std::size_t sizeLimit) {
    std::string text;
    if (read(path, sizeLimit, text)) {
        return std::nullopt;
    }
    return text;
}

std::error_code ReportText::read(const std::string& path, std::size_t sizeLimit, std::string& text, bool* ascii) {
    if (const auto error = UntrustedFile::read(path, sizeLimit, text)) {
        return error;
    }
    bool allAscii = false;
    if (!isUtf8(text, allAscii)) {
        // A caller that reuses its text must not find the rejected bytes in it; `ascii` is left as
        // it was.
        text.clear();
        return std::make_error_code(std::errc::illegal_byte_sequence);
    }
    if (ascii != nullptr) {
        *ascii = allAscii;
    }
    return {};
}

std::string_view ReportText::trimmed(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsWhiteSpace(text[first])) {
        ++first;
    }
    while (last > first && IsWhiteSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::size_t ReportText::findLine(std::string_view text, std::size_t from, std::string_view wanted) {
    // Searches for the wanted text itself, then widens each hit over blanks to the edges of its
    // line. In "a\n  {\nb" the hit for "{" is at 4, widens to 2 and 5, and 2 is returned.
    for (auto at = text.find(wanted, from); at != std::string_view::npos; at = text.find(wanted, at + 1)) {
        std::size_t start = at;
        while (start > 0 && IsWhiteSpace(text[start - 1]) && !IsLineBreak(text[start - 1])) {
            --start;
        }
        std::size_t end = at + wanted.size();
        while (end < text.size() && IsWhiteSpace(text[end]) && !IsLineBreak(text[end])) {
            ++end;
        }
        const bool wholeLine =
            (start == 0 || IsLineBreak(text[start - 1])) && (end == text.size() || IsLineBreak(text[end]));
        // A line that began before `from` is refused even when the hit itself lies past it.
        if (wholeLine && start >= from) {
            return start;
        }
    }
    return std::string_view::npos;
}

std::optional<nlohmann::ordered_json> ReportText::jsonObject(const std::string& block) {
    // A block nested past the platform's bound does not decode: reports lie where users write.
    auto object = platform::json::parseDocument<nlohmann::ordered_json>(block);
    if (object.is_discarded()) {
        Logger::shared().logWith(Logger::error, "Error: Exception happened when parsing panic attributes.");
        return std::nullopt;
    }
    // Valid JSON such as an array or a number ends here.
    if (!object.is_object()) {
        Logger::shared().logWith(Logger::debug, "NULL JSON content after parsing.");
        return std::nullopt;
    }
    return object;
}

}  // namespace macosnative
