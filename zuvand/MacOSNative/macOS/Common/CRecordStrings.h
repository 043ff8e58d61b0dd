#pragma once
// Text in and out of the module's C records: heap copies for pointer fields, fixed arrays filled
// and cut for array fields, and the text of any property value.
//
//   event.user = makeCString(name);
//   copyCString(model, info.model, sizeof info.model);
//   ... callback(&event); std::free(event.user);      // the source frees right after the call
//   std::string serial = toString(properties.find("Serial"));
//
// Ownership: makeCString's buffer comes from malloc and belongs to the caller (free it).
// Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/plist/PropertyValue.h"

namespace macosnative {

// A NUL-terminated copy of the text's bytes, unchanged; never null (empty text: one NUL byte).
char* makeCString(std::string_view text);

// Zeroes all `capacity` bytes, then copies the text cut to capacity - 1 bytes (on a byte, not a
// character boundary); the array always ends in NUL. capacity is at least 1.
void copyCString(std::string_view text, char* array, std::int64_t capacity);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or points past U+10FFFF).
bool isUtf8(std::string_view text);
// The same, and in `ascii` whether no byte is past ASCII (set only for UTF-8).
bool isUtf8(std::string_view text, bool& ascii);

// A text unchanged; a number in its standard text form (a boolean "1" or "0"); a byte string
// decoded as UTF-8 whole (a trailing NUL kept), or "" when it is not UTF-8; anything else "".
std::string toString(const platform::plist::PropertyValue& value);
// The same for a property that may be missing ("" then).
std::string toString(const platform::plist::PropertyValue* value);

}  // namespace macosnative
