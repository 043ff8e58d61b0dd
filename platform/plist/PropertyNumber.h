#pragma once
// A number read from or written to a property list, kept in the form it came in: a signed
// 64-bit integer, an unsigned one above the signed range, or a 64-bit floating-point value.
//
//   PropertyNumber size = PropertyNumber::fromInt64(4096);
//   uint64_t bytes = size.asUInt64();          // lenient, as a platform number converts
//   if (auto exact = size.int64()) ...         // only when it is an integer that fits
//
// A value type; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform::plist {

class PropertyNumber {
public:
    static PropertyNumber fromInt64(std::int64_t value) { return PropertyNumber(value); }
    // Values up to INT64_MAX are kept signed, so equal integers compare equal whatever their source.
    static PropertyNumber fromUInt64(std::uint64_t value);
    static PropertyNumber fromDouble(double value) { return PropertyNumber(value); }

    bool isFloat() const { return std::holds_alternative<double>(m_value); }

    // The exact integer, absent for a floating-point value or one out of the type's range.
    std::optional<std::int64_t> int64() const;
    std::optional<std::uint64_t> uint64() const;

    // Conversions that always answer: floating-point values truncated toward zero and saturated,
    // negative integers wrapped for the unsigned form.
    std::int64_t asInt64() const;
    std::uint64_t asUInt64() const;
    double asDouble() const;

    // Integers in decimal; floating-point values in the shortest form that reads back the same
    // ("2.5", "3" for 3.0).
    std::string text() const;

    bool operator==(const PropertyNumber& other) const = default;

private:
    template <typename T>
    explicit PropertyNumber(T value) : m_value(value) {}

    std::variant<std::int64_t, std::uint64_t, double> m_value;
};

}  // namespace platform::plist
