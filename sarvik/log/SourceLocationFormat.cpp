/*
 * Helpers for printing a source location: one writes UTF-8 text in the multibyte encoding in use,
 * the other cuts a path to its file name.
 */
#include "sarvik/log/SourceLocationFormat.h"

#include <algorithm>

#include "sarvik/base/StringConversion.h"

namespace sarvik::detail {

fmt::appender OutputUtf8(fmt::appender out, std::string_view utf8) {
    if (IsMultibyteEncodingUtf8()) return std::copy(utf8.begin(), utf8.end(), out);
    const auto converted = ConvertUtf8ToMultibyte(utf8, ConvertStringMode::Transliterate);
    // Text that cannot be converted is left out.
    if (!converted) return out;
    return std::copy(converted->begin(), converted->end(), out);
}

std::string_view SourceFileBasename(std::string_view path) {
    // Either separator counts: "src\log/a.cpp" gives "a.cpp".
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace sarvik::detail
