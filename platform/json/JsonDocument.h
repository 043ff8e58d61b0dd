#pragma once
// JSON text from outside the process (documents relayed by peers, reports in folders users can
// write, the output of tools) turned into a value with its nesting bounded. nlohmann json copies,
// compares and writes a value by recursion, one call per level, so a document nested a hundred
// thousand levels deep (a few hundred kilobytes) would exhaust a thread's stack in whatever
// touched it next. Refused while it is still text, such a document never becomes a value; and no
// exception leaves the parse, so a reader called from C or from a queue is never ended by one.
//
//   const auto document = platform::json::parseDocument(text);       // nlohmann::json
//   if (document.is_discarded()) ...                                 // not JSON, or too deep
//
//   std::string why;
//   const auto ordered = platform::json::parseDocument<nlohmann::ordered_json>(text, &why);
//
//   if (!platform::json::nestsWithin(text)) refuse();                // before a parse of one's own
//
// Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::json {

// Far deeper than any document read here nests, far shallower than a thread's stack allows.
inline constexpr std::size_t kMaxNesting = 512;

// Whether the arrays and objects of the text nest at most `maxNesting` levels deep (a scalar is
// level 0), told from the text alone in one pass. Text that is not JSON may pass: the parser
// refuses it.
bool nestsWithin(std::string_view text, std::size_t maxNesting = kMaxNesting);

// Why a text nested past kMaxNesting is refused, as a parse error would describe it.
inline constexpr const char* kNestingRefusal = "the document nests deeper than 512 levels";

// The text as a value, parsed without comments; a discarded value when it is not JSON, nests
// deeper than kMaxNesting, or cannot be held. `why`, when given, receives the reason of a
// refusal (the parser's description of a syntax error) and is left alone otherwise.
template <typename Json = nlohmann::json>
Json parseDocument(std::string_view text, std::string* why = nullptr) noexcept {
    const auto refuse = [why](const char* reason) noexcept {
        if (why != nullptr) {
            try {
                *why = reason;
            } catch (...) {
                why->clear();
            }
        }
        return Json(Json::value_t::discarded);
    };
    if (!nestsWithin(text)) {
        return refuse(kNestingRefusal);
    }
    try {
        // The parser describes a syntax error only in the exception it throws.
        return Json::parse(text, nullptr, /*allow_exceptions=*/why != nullptr, /*ignore_comments=*/false);
    } catch (const typename Json::exception& failure) {
        return refuse(failure.what());
    } catch (...) {
        return refuse("the document cannot be held in memory");
    }
}

}  // namespace platform::json
