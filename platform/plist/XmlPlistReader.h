#pragma once
// The XML form of property lists read into objects of the model (CFPropertyList.h).
//
//   std::string reason;
//   CFPropertyListRef root = ReadXmlPlist(text, reason);
//   if (root == nullptr) log("not read: " + reason);
//
// Takes a `plist` element holding one value, or the value's element alone, after an optional
// byte-order mark, XML declaration, document type, comments and processing instructions. Texts
// take the five predefined entities, character references (any but U+0000, surrogates and
// beyond U+10FFFF), character data sections and comments; integers are decimal or "0x"
// hexadecimal from -2^63 to 2^64-1; reals as C reads them, with nan and [+-]inf[inity]; dates
// as PlistDate.h reads them; data in base64 with white space anywhere. Containers nest at most
// kMaxNesting deep. Stateless; any thread.

#include <string>
#include <string_view>

#include "platform/plist/CFPropertyList.h"

namespace platform::plist {

// A new object owned by the caller, or null with `reason` set.
CFPropertyListRef ReadXmlPlist(std::string_view text, std::string& reason);

}  // namespace platform::plist
