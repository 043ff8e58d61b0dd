#pragma once
// The text of a diagnostic report as the report parsers see it: the whole file, refused when it
// cannot be read or is not UTF-8, and its lines trimmed of white space and line breaks.
//
//   if (auto text = ReportText::read(path)) {
//       ReportText::forEachLine(*text, [](std::string_view line) { return handle(ReportText::trimmed(line)); });
//   }
//
// Stateless; any thread.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace macosnative {

class ReportText {
public:
    ReportText() = delete;

    // Absent when the file cannot be opened or read, or its bytes are not UTF-8.
    static std::optional<std::string> read(const std::string& path);
    // Without leading and trailing white space and line breaks.
    static std::string_view trimmed(std::string_view text);
    // Calls `visit` with each line (split at "\n", "\r\n" or "\r"; the last line also when
    // empty) until it answers false.
    static void forEachLine(std::string_view text, const std::function<bool(std::string_view)>& visit);
    // One {...} block of a report decoded, keys in the file's order; absent with the reports' log
    // line when it does not decode or is no object.
    static std::optional<nlohmann::ordered_json> jsonObject(const std::string& block);
};

}  // namespace macosnative
