#pragma once
// JSON text from outside the process, parsed with its nesting bounded: the service side's names
// for the platform's one rule (platform/json), which refuses a document nested past the bound
// while it is still text and lets no exception out of the parse.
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

#include "platform/json/JsonDocument.h"

namespace sarvik {

inline constexpr std::size_t kMaxJsonNesting = platform::json::kMaxNesting;

// Whether the arrays and objects of the text nest at most `maxNesting` levels deep (a scalar is
// level 0), told from the text alone. Text that is not JSON may pass: the parser refuses it.
inline bool JsonNestsWithin(std::string_view text, std::size_t maxNesting = kMaxJsonNesting) {
    return platform::json::nestsWithin(text, maxNesting);
}

// The text as a value, parsed without exceptions and without comments; a discarded value when
// it is not JSON or nests deeper than kMaxJsonNesting.
inline nlohmann::json ParseJsonDocument(std::string_view text) {
    return platform::json::parseDocument(text);
}

}  // namespace sarvik
