/*
 * Turns text into integers or floating-point numbers for a fixed set of types. Both parsers first
 * drop leading blanks and one plus sign, then look for a hexadecimal prefix, which selects base 16
 * for integers and is refused for floating point. The digits themselves are read by from_chars
 * functions, which do not consult the locale.
 */
#include "sarvik/config/NumberText.h"

#include <charconv>

#include <fast_float/fast_float.h>

#include "sarvik/config/Error.h"

namespace sarvik::config {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The plus sign has to go because std::from_chars accepts only a minus sign. A blank after the
// plus stays, so "+ 4" fails for want of digits.
std::string_view SkipBlanksAndPlus(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    return text.substr(start);
}

// Asks for a character after the prefix, so a bare "0x" reads as 0 with the "x" ignored.
bool HasHexPrefix(std::string_view text) {
    return text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

template <typename Integer>
expected<Integer, std::error_code> ParseIntegerText(std::string_view text) {
    text = SkipBlanksAndPlus(text);
    int base = 10;
    if (HasHexPrefix(text)) {
        base = 16;
        // std::from_chars does not take the prefix itself: "0x1F" is passed on as "1F" and gives
        // 31.
        text.remove_prefix(2);
    }
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{})
        return unexpected(std::make_error_code(error));
    return value;
}

template <typename Floating>
expected<Floating, std::error_code> ParseFloatingText(std::string_view text) {
    text = SkipBlanksAndPlus(text);
    // Without this check "0x1F" would read as 0 followed by ignored text.
    if (HasHexPrefix(text))
        return unexpected(make_error_code(Error::InvalidValueConversion));
    Floating value{};
    const auto result =
        fast_float::from_chars(text.data(), text.data() + text.size(), value, fast_float::chars_format::general);
    if (result.ec != std::errc{})
        return unexpected(std::make_error_code(result.ec));
    return value;
}

template expected<std::int32_t, std::error_code> ParseIntegerText(std::string_view);
template expected<std::int64_t, std::error_code> ParseIntegerText(std::string_view);
template expected<std::uint32_t, std::error_code> ParseIntegerText(std::string_view);
template expected<std::uint64_t, std::error_code> ParseIntegerText(std::string_view);
template expected<float, std::error_code> ParseFloatingText(std::string_view);
template expected<double, std::error_code> ParseFloatingText(std::string_view);

}  // namespace sarvik::config
