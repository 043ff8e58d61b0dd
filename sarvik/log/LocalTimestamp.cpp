// fmt 9 prints whole seconds for "%S" of a std::tm, so the specification is cut at each "%S":
// the pieces between go to fmt's std::tm formatter, and the seconds with their milliseconds are
// written here.
#include "sarvik/log/LocalTimestamp.h"

namespace sarvik::log::detail {

namespace {

fmt::appender FormatTmPiece(fmt::appender out, fmt::string_view piece, const std::tm& tm) {
    // fmt's parser skips a leading ':' as the end of a replacement field's name; keep it as text.
    if (piece.size() > 0 && piece[0] == ':') {
        *out++ = ':';
        piece = fmt::string_view(piece.data() + 1, piece.size() - 1);
    }
    if (piece.size() == 0) return out;
    fmt::formatter<std::tm> formatter;
    fmt::format_parse_context parse(piece);
    formatter.parse(parse);
    fmt::format_context context(out, {});
    return formatter.format(tm, context);
}

}  // namespace

fmt::appender FormatLocalTimestamp(fmt::appender out, fmt::string_view spec, LocalTimestamp time) {
    const auto millisecondsSinceEpoch = time.time_since_epoch().count();
    const auto seconds = millisecondsSinceEpoch / 1000;
    const auto milliseconds = static_cast<int>(millisecondsSinceEpoch - seconds * 1000);
    const std::tm tm = fmt::localtime(static_cast<std::time_t>(seconds));

    const char* pieceStart = spec.begin();
    for (const char* it = spec.begin(); it != spec.end(); ++it) {
        if (*it != '%' || it + 1 == spec.end()) continue;
        if (it[1] == 'S') {
            out = FormatTmPiece(out, fmt::string_view(pieceStart, static_cast<std::size_t>(it - pieceStart)), tm);
            out = fmt::format_to(out, FMT_STRING("{:02}.{:03}"), tm.tm_sec, milliseconds);
            pieceStart = it + 2;
        }
        ++it;  // the conversion character, also of "%%"
    }
    return FormatTmPiece(out, fmt::string_view(pieceStart, static_cast<std::size_t>(spec.end() - pieceStart)), tm);
}

}  // namespace sarvik::log::detail
