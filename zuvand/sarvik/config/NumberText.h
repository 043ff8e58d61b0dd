#pragma once
// Reads numbers out of configuration text the way value conversions need: leading blanks and
// one '+' are skipped, "0x" selects base 16 for integers, '.' is the decimal point in every
// locale, and whatever follows the number is ignored.
//
//   ParseIntegerText<std::int32_t>(" +42")   -> 42
//   ParseIntegerText<std::uint32_t>("-7")    -> std::errc::invalid_argument
//   ParseFloatingText<double>(" 2.5x")       -> 2.5

#include <cstdint>
#include <string_view>
#include <system_error>

#include "sarvik/base/Expected.h"

namespace sarvik::config {

// Errors: std::errc::invalid_argument without digits, std::errc::result_out_of_range beyond
// the type, both in std::generic_category().
template <typename Integer>
expected<Integer, std::error_code> ParseIntegerText(std::string_view text);

// Errors: Error::InvalidValueConversion for hexadecimal text; otherwise the parser's error in
// std::generic_category().
template <typename Floating>
expected<Floating, std::error_code> ParseFloatingText(std::string_view text);

extern template expected<std::int32_t, std::error_code> ParseIntegerText(std::string_view);
extern template expected<std::int64_t, std::error_code> ParseIntegerText(std::string_view);
extern template expected<std::uint32_t, std::error_code> ParseIntegerText(std::string_view);
extern template expected<std::uint64_t, std::error_code> ParseIntegerText(std::string_view);
extern template expected<float, std::error_code> ParseFloatingText(std::string_view);
extern template expected<double, std::error_code> ParseFloatingText(std::string_view);

}  // namespace sarvik::config
