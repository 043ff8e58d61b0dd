#pragma once
// The platform's string-format rules for the module's C-level log calls: printf conversions, and
// "%@", which takes an object reference (CFTypeRef of platform/cf) and inserts its text.
//
//   std::string line = formatWithObjects("Current user: %@ ", arguments);   // from a va_list
//   std::string same = formatWithObjects("Current user: %@ ", {{ObjectArgument{user}}});
//
// A text object inserts its UTF-8 text, a number its decimal form, null "(null)", any other
// object its kind's name in angle brackets. The array form converts each element to what its
// conversion reads (a number to another number's kind, a text to "%@" or "%s"); an element of
// another kind, or one past the array's end, reads as 0 or null. Stateless; any thread.

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "platform/cf/CFBase.h"

namespace macosnative {

// An object for "%@" in an argument array; a wrapper, so a C string literal stays a text.
struct ObjectArgument {
    CFTypeRef object = nullptr;
};

using FormatArgument = std::variant<std::int64_t, std::uint64_t, double, std::string, ObjectArgument>;

std::string formatWithObjects(const char* format, va_list arguments);
std::string formatWithObjects(const char* format, std::span<const FormatArgument> arguments);

}  // namespace macosnative
