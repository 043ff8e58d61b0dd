#pragma once
// The text rules shared by the readers of tool output: bytes decoded as UTF-8 with every invalid
// sequence replaced by U+FFFD, lines cut at every line-break character (a CR LF pair is one
// break, empty lines dropped), white space and line breaks trimmed, splits that drop empty
// pieces. Lengths are counted in characters (code points), not bytes.
//
//   for (const auto& line : toolLines(output)) { auto t = trimmed(line); if (characterCount(t) < 6) ... }
//
// Stateless; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace macosnative {

std::string decodeUtf8Replacing(std::string_view bytes);
std::vector<std::string> toolLines(std::string_view text);
std::string trimmed(std::string_view text);
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);
std::size_t characterCount(std::string_view text);

}  // namespace macosnative
