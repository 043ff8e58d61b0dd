// Numbers of the property-list value model: the exact forms and the lenient conversions the
// platform's number objects offer.
#include "platform/plist/PropertyNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform::plist {
namespace {

// Turns the three stored forms of a number into one another and into text. The variant in m_value
// says which form is held, and fromUInt64 keeps one rule the readers lean on: the unsigned form
// holds just values above INT64_MAX. The exact getters answer absent when the form does not fit,
// while the lenient ones send doubles through this template, which clamps to the integer's range
// and gives 0 for NaN.
template <typename Integer>
Integer SaturatedFromDouble(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) {
        return std::numeric_limits<Integer>::min();
    }
    // INT64_MAX has no exact double and rounds up to 2^63, so the test must be >=. With > the
    // value 2^63 would reach the cast below, which is undefined for a double out of range.
    if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) {
        return std::numeric_limits<Integer>::max();
    }
    return static_cast<Integer>(value);
}

}  // namespace

PropertyNumber PropertyNumber::fromUInt64(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return PropertyNumber(static_cast<std::int64_t>(value));
    }
    return PropertyNumber(value);
}

// Needs no range check for the unsigned form, since fromUInt64 leaves nothing there that would
// fit.
std::optional<std::int64_t> PropertyNumber::int64() const {
    if (const auto* value = std::get_if<std::int64_t>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> PropertyNumber::uint64() const {
    if (const auto* value = std::get_if<std::uint64_t>(&m_value)) {
        return *value;
    }
    if (const auto* value = std::get_if<std::int64_t>(&m_value); value && *value >= 0) {
        return static_cast<std::uint64_t>(*value);
    }
    return std::nullopt;
}

std::int64_t PropertyNumber::asInt64() const {
    if (const auto* value = std::get_if<double>(&m_value)) {
        return SaturatedFromDouble<std::int64_t>(*value);
    }
    if (const auto* value = std::get_if<std::uint64_t>(&m_value)) {
        // Wraps modulo 2^64: 2^63 becomes INT64_MIN.
        return static_cast<std::int64_t>(*value);
    }
    return std::get<std::int64_t>(m_value);
}

std::uint64_t PropertyNumber::asUInt64() const {
    if (const auto* value = std::get_if<double>(&m_value)) {
        return SaturatedFromDouble<std::uint64_t>(*value);
    }
    if (const auto* value = std::get_if<std::int64_t>(&m_value)) {
        // Wraps as well: -1 becomes 18446744073709551615.
        return static_cast<std::uint64_t>(*value);
    }
    return std::get<std::uint64_t>(m_value);
}

double PropertyNumber::asDouble() const {
    return std::visit([](auto value) { return static_cast<double>(value); }, m_value);
}

std::string PropertyNumber::text() const {
    char buffer[64];
    if (const double* real = std::get_if<double>(&m_value)) {
        // Whole values below 2^53 in plain digits ("1700000000", not "1.7e+09"), as the platform
        // writes them; others in the shortest form that reads back the same.
        if (std::trunc(*real) == *real && std::fabs(*real) < 9007199254740992.0) {
            return std::to_string(static_cast<std::int64_t>(*real));
        }
    }
    const auto written =
        std::visit([&](auto value) { return std::to_chars(buffer, buffer + sizeof buffer, value); }, m_value);
    return std::string(buffer, written.ptr);
}

}  // namespace platform::plist
