#pragma once
// The text of a diagnostic report as the report parsers see it: the whole file, refused when it
// cannot be read or is not UTF-8, and its lines trimmed of white space and line breaks. Reports
// lie in folders users can write, so they are read as UntrustedFile: a link, a FIFO, a device
// or a file past the report kind's size limit is skipped with its log line.
//
//   if (auto text = ReportText::read(path, kLargestReport)) {
//       ReportText::forEachLine(*text, [](std::string_view line) { return handle(ReportText::trimmed(line)); });
//   }
//
// Stateless; any thread.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace macosnative {

class ReportText {
public:
    ReportText() = delete;

    // The size limit of a report that no kind sets for itself.
    static constexpr std::size_t kLargestReport = 16 << 20;

    // Absent when the file cannot be opened or read, is refused, or its bytes are not UTF-8.
    static std::optional<std::string> read(const std::string& path, std::size_t sizeLimit = kLargestReport);
    // The same into a text the caller keeps (its storage reused from report to report), with
    // why it failed: ENOENT when nothing is at the path, illegal_byte_sequence when the bytes are
    // not UTF-8, else the reader's error. `ascii`, when given, learns whether no byte of a text
    // read is past ASCII, told by the same pass over the bytes.
    static std::error_code read(const std::string& path, std::size_t sizeLimit, std::string& text,
                                bool* ascii = nullptr);
    // Without leading and trailing white space and line breaks.
    static std::string_view trimmed(std::string_view text);
    // Where the first line that starts after `from` (a line's end, or 0) and reads `wanted` once
    // trimmed begins; npos without one. Lines as forEachLine splits them.
    static std::size_t findLine(std::string_view text, std::size_t from, std::string_view wanted);
    // Calls `visit` with each line (split at "\n", "\r\n" or "\r"; the last line also when
    // empty) until it answers false.
    template <typename Visit>
    static void forEachLine(std::string_view text, Visit&& visit);
    // One {...} block of a report decoded, keys in the file's order; absent with the reports' log
    // line when it does not decode (nested past platform::json::kMaxNesting among the reasons)
    // or is no object.
    static std::optional<nlohmann::ordered_json> jsonObject(const std::string& block);
};

template <typename Visit>
void ReportText::forEachLine(std::string_view text, Visit&& visit) {
    // One search for the next line feed a line; carriage returns are rare, so one search for them
    // covers many lines and is repeated only past its reach: every byte is searched about twice,
    // however many lines the visitor takes.
    constexpr std::size_t kCarriageReach = 4096;
    std::size_t carriage = std::string_view::npos;  // the first '\r' at or after `start`, below `reach`
    std::size_t reach = 0;                          // the end of the last search for '\r'
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
        if (carriage == std::string_view::npos ? lineEnd > reach : carriage < start) {
            reach = std::min(text.size(), std::max(lineEnd, start + kCarriageReach));
            const std::size_t found = text.substr(start, reach - start).find('\r');
            carriage = found == std::string_view::npos ? found : start + found;
        }
        if (carriage != std::string_view::npos && carriage < lineEnd) {
            end = carriage;
        }
        if (end == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        if (!visit(text.substr(start, end - start))) {
            return;
        }
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

}  // namespace macosnative
