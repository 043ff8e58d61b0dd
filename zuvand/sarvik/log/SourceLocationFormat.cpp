#include "sarvik/log/SourceLocationFormat.h"

#include <algorithm>

#include "sarvik/base/StringConversion.h"

namespace sarvik::detail {

fmt::appender OutputUtf8(fmt::appender out, std::string_view utf8) {
    // Every locale codeset holds ASCII unchanged, so plain ASCII names (the usual source paths)
    // need no conversion.
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || IsMultibyteEncodingUtf8())
        return log::detail::AppendText(out, utf8);
    const auto converted = ConvertUtf8ToMultibyte(utf8, ConvertStringMode::Transliterate);
    if (!converted)
        return out;
    return log::detail::AppendText(out, *converted);
}

std::string_view SourceFileBasename(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (path[i - 1] == '/' || path[i - 1] == '\\')
            return path.substr(i);
    return path;
}

}  // namespace sarvik::detail
