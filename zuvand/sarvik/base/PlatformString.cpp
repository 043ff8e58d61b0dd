/*
 * Converts platform strings to and from UTF-8 through the StringConversion functions and passes
 * their errors on, while the multibyte pair only copies bytes.
 */
#include "sarvik/base/PlatformString.h"

namespace sarvik {

expected<PlatformString, std::error_code> PlatformString::FromUtf8(std::string_view text, ConvertStringMode mode) {
    auto converted = ConvertUtf8ToMultibyte(text, mode);
    if (!converted)
        return unexpected(converted.error());
    return PlatformString(std::move(*converted));
}

expected<std::string, std::error_code> PlatformString::ToUtf8String(ConvertStringMode mode) const {
    return ConvertMultibyteToUtf8(*this, mode);
}

// The unnamed mode has no effect: bytes that are invalid in the locale's encoding are copied too,
// without an error.
expected<PlatformString, std::error_code> PlatformString::FromMultibyte(std::string_view text, ConvertStringMode) {
    return PlatformString(text);
}

expected<std::string, std::error_code> PlatformString::ToMultibyteString(ConvertStringMode) const {
    return std::string(*this);
}

}  // namespace sarvik
