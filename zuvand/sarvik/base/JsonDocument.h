#pragma once
// JSON text from outside the process, parsed with its nesting bounded. nlohmann json copies,
// compares and writes a value by recursion, one call per level, so a document nested a hundred
// thousand levels deep (a few hundred kilobytes) would exhaust a thread's stack in whatever
// touched it next. Refused while it is still text, such a document never becomes a value.
//
//   const nlohmann::json document = sarvik::ParseJsonDocument(payload);
//   if (document.is_discarded()) ...                 // not JSON, or nested too deeply
//
//   if (!sarvik::JsonNestsWithin(text)) refuse();    // before a parse of one's own
//
// Stateless; any thread.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sarvik {

// Far deeper than any document of this system nests, far shallower than a thread's stack allows.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether the arrays and objects of the text nest at most `maxNesting` levels deep (a scalar is
// level 0), told from the text alone in one pass. Text that is not JSON may pass: the parser
// refuses it.
bool JsonNestsWithin(std::string_view text, std::size_t maxNesting = kMaxJsonNesting);

// The text as a value, parsed without exceptions and without comments; a discarded value when
// it is not JSON or nests deeper than kMaxJsonNesting.
nlohmann::json ParseJsonDocument(std::string_view text);

}  // namespace sarvik
