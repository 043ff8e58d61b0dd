#pragma once
// Looks over an XML property list before libplist parses it, for nesting it cannot undo without
// harm: libplist frees a parsed tree by recursion, one call per level, so a document of a million
// nested arrays (about 15 MB) would exhaust the stack as its tree is freed, whatever the reader
// then makes of it.
//
//   if (!plist_is_binary(bytes, size) && !XmlPlistNestsWithin(bytes, size, kMaxNesting + 2))
//       refuse;
//   plist_from_memory(bytes, size, &root);
//
// The elements are counted from the text in one pass: start tags (a tag's quoted attribute
// values may hold '>') open a level, end tags close one, empty-element tags, declarations,
// processing instructions, comments and character data sections neither. What is malformed in
// other ways is left for the parser to refuse. Stateless; any thread.

#include <cstddef>

namespace platform::plist {

// Whether the elements of the text nest at most `maxDepth` deep.
bool XmlPlistNestsWithin(const char* bytes, std::size_t size, std::size_t maxDepth);

}  // namespace platform::plist
