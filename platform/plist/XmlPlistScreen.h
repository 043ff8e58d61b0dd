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
#include <string>
#include <string_view>

namespace platform::plist {

// Whether the elements of the text nest at most `maxDepth` deep.
bool XmlPlistNestsWithin(const char* bytes, std::size_t size, std::size_t maxDepth);

// libplist replaces a repeated key of a dictionary in time that grows with the square of the
// dictionary's size (a minute for 8,000 repeats among 80,000 keys), so it is never shown one: the
// text of each key element is begun by the key's number in the document and a colon
// ("<key>7:CFBundleVersion</key>"), and the reader takes the number off again (WithoutKeyNumber),
// leaving repeats to the dictionary's own index. Elements are found as XmlPlistNestsWithin finds
// them; an empty key element, which libplist refuses, stays as it is.
std::string NumberXmlPlistKeys(std::string_view text);
// The key without the number NumberXmlPlistKeys put before it; as it is when it has none.
std::string_view WithoutKeyNumber(std::string_view key);

}  // namespace platform::plist
