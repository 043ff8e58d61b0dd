// fmt 9 prints whole seconds for "%S" of a std::tm, so the format is cut at each "%S":
// the pieces between go to fmt's std::tm formatter, and the seconds with their milliseconds are
// written here.
//
// Records come many to a second, so each thread keeps the text of the last second it rendered
// (for one format and time zone) and only writes the milliseconds into it.
#include "sarvik/log/LocalTimestamp.h"

#include "sarvik/log/TextOutput.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace sarvik::log::detail {

namespace {

fmt::appender FormatTmPiece(fmt::appender out, fmt::string_view piece, const std::tm& tm) {
    // fmt's parser skips a leading ':' as the end of a replacement field's name; keep it as text.
    if (piece.size() > 0 && piece[0] == ':') {
        *out++ = ':';
        piece = fmt::string_view(piece.data() + 1, piece.size() - 1);
    }
    if (piece.size() == 0)
        return out;
    fmt::formatter<std::tm> formatter;
    fmt::format_parse_context parse(piece);
    formatter.parse(parse);
    fmt::format_context context(out, {});
    return formatter.format(tm, context);
}

// One second of one format in one time zone, with "000" where milliseconds go.
struct RenderedSecond {
    std::string spec;
    int64_t seconds = std::numeric_limits<int64_t>::min();
    long zoneOffset = 0;
    const char* zoneName = nullptr;
    fmt::memory_buffer text;
    std::vector<std::size_t> millisecondOffsets;

    bool Holds(fmt::string_view wanted, int64_t second) const {
        return second == seconds && zoneOffset == ::timezone && zoneName == ::tzname[0] &&
               fmt::string_view(spec.data(), spec.size()) == wanted;
    }

    void Render(fmt::string_view wanted, int64_t second) {
        spec.assign(wanted.data(), wanted.size());
        seconds = second;
        zoneOffset = ::timezone;
        zoneName = ::tzname[0];
        text.clear();
        millisecondOffsets.clear();

        const std::tm tm = fmt::localtime(static_cast<std::time_t>(second));
        auto out = fmt::appender(text);
        const char* pieceStart = wanted.begin();
        for (const char* it = wanted.begin(); it != wanted.end(); ++it) {
            if (*it != '%' || it + 1 == wanted.end())
                continue;
            if (it[1] == 'S') {
                out = FormatTmPiece(out, fmt::string_view(pieceStart, static_cast<std::size_t>(it - pieceStart)), tm);
                out = fmt::format_to(out, FMT_STRING("{:02}."), tm.tm_sec);
                millisecondOffsets.push_back(text.size());
                out = fmt::format_to(out, FMT_STRING("000"));
                pieceStart = it + 2;
            }
            ++it;  // the conversion character, also of "%%"
        }
        FormatTmPiece(out, fmt::string_view(pieceStart, static_cast<std::size_t>(wanted.end() - pieceStart)), tm);
    }
};

}  // namespace

fmt::appender FormatLocalTimestamp(fmt::appender out, fmt::string_view spec, LocalTimestamp time) {
    const auto millisecondsSinceEpoch = time.time_since_epoch().count();
    const int64_t seconds = millisecondsSinceEpoch / 1000;
    // Before the epoch the remainder is negative; its digits are written without the sign.
    const auto milliseconds = std::abs(static_cast<int>(millisecondsSinceEpoch - seconds * 1000));

    thread_local RenderedSecond t_last;
    if (!t_last.Holds(spec, seconds))
        t_last.Render(spec, seconds);

    const char digits[3] = {static_cast<char>('0' + milliseconds / 100),
                            static_cast<char>('0' + milliseconds / 10 % 10),
                            static_cast<char>('0' + milliseconds % 10)};
    const std::string_view text(t_last.text.data(), t_last.text.size());
    std::size_t written = 0;
    for (std::size_t offset : t_last.millisecondOffsets) {
        out = AppendText(out, text.substr(written, offset - written));
        out = AppendText(out, std::string_view(digits, 3));
        written = offset + 3;
    }
    return AppendText(out, text.substr(written));
}

}  // namespace sarvik::log::detail
