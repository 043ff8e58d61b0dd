#pragma once
// Writes the binary form of a property list ("bplist00") in time linear in its values. libplist's
// writer looks each object up in a table of fixed size, so its time grows with the square of the
// objects: a cache of 300,000 paths took half a minute to write. Here each text (keys and values
// alike) is written once and referred to wherever it stands, as the platform's own writer does,
// through a hash of the texts; other values are written where they stand.
//
//   std::optional<std::string> bytes = writeBinaryPropertyList(root);
//
// Integers take the fewest bytes of 1, 2, 4 and 8 that hold them (negative ones 8, in two's
// complement; unsigned ones above the signed range 16), texts are ASCII or UTF-16 (big-endian),
// dates are seconds since 2001. Stateless; any thread.

#include <optional>
#include <string>

#include "platform/plist/PropertyValue.h"

namespace platform::plist {

// Absent when a text or key is not UTF-8. U+0000 is kept, as the form keeps any character.
std::optional<std::string> writeBinaryPropertyList(const PropertyValue& root);

}  // namespace platform::plist
