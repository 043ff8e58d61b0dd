/*
 * Forwards both string conversions to the sarvik::macos functions and does the upper-casing
 * itself, byte by byte.
 */
#include "src/lib/macos/utils/StringUtils.h"

#include <cctype>

#include "sarvik/base/CFStringFunctions.h"

namespace telemetry::macos {

sarvik::PlatformString GetStringFromCFString(CFStringRef string) {
    return sarvik::PlatformString(sarvik::macos::GetStringFromCFString(string));
}

void StringToUpper(sarvik::PlatformString& text) {
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, and a signed char is negative
        // from 0x80 up: 0xC3 would arrive as -61.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

CFStringRef CreateCFStringFromString(std::string_view text) {
    return sarvik::macos::CreateCFStringFromString(text);
}

}  // namespace telemetry::macos
