#pragma once
// How deep a TOML document's tables and arrays nest, told from its text before any parser sees
// it. toml++ bounds the nesting of inline values, but not the tables that dotted keys and table
// headers make, and it (like the walk of the loader) visits that tree by recursion, one call per
// level: a header of a hundred thousand dotted names (two hundred kilobytes) would exhaust the
// thread's stack inside the parser.
//
//   if (!TomlNestsWithin(document)) refuse();   // before toml::parse
//
// Stateless; any thread.

#include <cstddef>
#include <string_view>

namespace sarvik::config {

// As deep as toml++ lets inline values nest, and a hundred times deeper than any configuration.
inline constexpr std::size_t kMaxTomlNesting = 256;

// Whether no table or array of the text lies more than `maxNesting` levels below the root. The
// text need not be valid TOML: what the count cannot follow is the parser's to refuse, and the
// count never stops short of what the parser would build.
bool TomlNestsWithin(std::string_view text, std::size_t maxNesting = kMaxTomlNesting);

}  // namespace sarvik::config
