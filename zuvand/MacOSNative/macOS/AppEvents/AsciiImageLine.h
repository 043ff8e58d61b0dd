#pragma once
// One line of a text crash report's list of code images, read by hand where the list is ASCII:
// the groups of the image pattern "^0x[a-f0-9]+\s+-\s+0x[a-f0-9]+\s+\+?(\S+)\s+\((.+)\)\s+<.+>\s+(.+)"
// (case-insensitive) without running it, which cost a look as much as the rest of a report's
// walk. Greedy as the pattern is: the version runs to the last ")" that white space and an
// identifier in angle brackets follow, the identifier to the last ">" that white space and the
// path follow. Linear in the line, whatever it holds.
//
//   if (const auto image = AsciiImageLine::read(trimmedLine)) add(image->name, image->version, image->path);
//
// For a trimmed line of ASCII bytes only (past ASCII the pattern's white space is Unicode's).
// A value; any thread.

#include <optional>
#include <string_view>

namespace macosnative {

struct AsciiImageLine {
    std::string_view name;
    std::string_view version;
    std::string_view path;

    // The groups when the pattern matches the line; nothing when it does not.
    static std::optional<AsciiImageLine> read(std::string_view line);
};

}  // namespace macosnative
