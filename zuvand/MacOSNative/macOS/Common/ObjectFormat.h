#pragma once
// The platform's string-format rules for the module's C-level log calls: printf conversions, and
// "%@", which takes an object reference (CFTypeRef of platform/cf) and inserts its text.
//
//   std::string line = formatWithObjects("Current user: %@ ", arguments);   // from a va_list
//
// A text object inserts its UTF-8 text, a number its decimal form, null "(null)", any other
// object its kind's name in angle brackets. Stateless; any thread.

#include <cstdarg>
#include <string>

namespace macosnative {

std::string formatWithObjects(const char* format, va_list arguments);

}  // namespace macosnative
