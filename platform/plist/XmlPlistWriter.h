#pragma once
// Property values written in the XML form of property lists, as every reader of the form reads
// them back: "&", "<" and ">" as entities; the control characters XML holds only as references,
// a carriage return (which readers turn into a line feed) and U+FFFE and U+FFFF as character
// references; reals in the shortest form that reads back the same, -0.0 with its sign, nan and
// [+-]infinity by name; integers from -2^63 to 2^64-1 in decimal; dates as PlistDate.h writes
// them; data in base64.
//
//   std::optional<std::string> xml = writeXmlPropertyList(root);
//
// Stateless; any thread.

#include <optional>
#include <string>

#include "platform/plist/PropertyValue.h"

namespace platform::plist {

// Absent when a text or key is not UTF-8 or holds U+0000 (which no XML reader takes, even as a
// reference), or a date lies beyond what the text form holds (PlistDate.h).
std::optional<std::string> writeXmlPropertyList(const PropertyValue& root);

}  // namespace platform::plist
