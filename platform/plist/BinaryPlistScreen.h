#pragma once
// Looks over a binary property list before libplist parses it, for the documents libplist
// cannot read without harm: it aborts the process on a dictionary key whose UTF-16 text holds
// U+0000 (it reads keys only as NUL-terminated strings, with an assertion), it copies an object
// for every reference to it, so a few hundred bytes of shared containers expand to billions of
// objects, and it parses nested containers by recursion, so deep nesting overflows the stack.
//
//   if (plist_is_binary(bytes, size) && ScreenBinaryPlist(bytes, size) != BinaryPlistScreen::Readable)
//       refuse;
//   plist_from_memory(bytes, size, &root);
//
// The walk follows the references from the top object without recursion, looks at each object
// once and stops as soon as the document counts as too large, so it costs at most a few passes
// over the bytes. What is malformed in other ways is left for the parser to refuse. Stateless;
// any thread.

#include <cstddef>
#include <cstdint>

namespace platform::plist {

enum class BinaryPlistScreen {
    Readable,
    KeyWithNul,  // a dictionary key holds U+0000
    TooLarge,    // more objects once references are expanded than 16 per byte (and 64 Ki)
    TooDeep,     // containers nested deeper than kMaxNesting (CFPropertyList.h)
    Cyclic,      // a container holds itself
};

BinaryPlistScreen ScreenBinaryPlist(const std::uint8_t* bytes, std::size_t size);

}  // namespace platform::plist
