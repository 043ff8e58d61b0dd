#pragma once
// Finds the dictionary keys of a binary property list that libplist cannot hand out. libplist
// reads a key only as a NUL-terminated string and, built with assertions as Debian builds it,
// aborts the process on a key whose UTF-16 text holds U+0000; such a document is refused before
// any key is read.
//
//   plist_from_memory(bytes, size, &root);
//   if (root && plist_is_binary(bytes, size) && BinaryPlistHasKeyWithNul(bytes, size)) refuse;
//
// Only the objects reachable from the top object are looked at, each once, so the walk costs no
// more than libplist's own parse of the same bytes. Malformed parts are not judged here (the
// parser has already accepted the document). Stateless; any thread.

#include <cstddef>
#include <cstdint>

namespace platform::plist {

// True when a dictionary reachable from the top object has a UTF-16 key with a U+0000 unit.
bool BinaryPlistHasKeyWithNul(const std::uint8_t* bytes, std::size_t size);

}  // namespace platform::plist
