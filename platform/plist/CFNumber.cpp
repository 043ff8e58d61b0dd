/*
 * Stores a number in one of three forms and converts on reading, clamping where a plain cast from
 * floating point would be undefined. The C functions wrap the class: creation picks the
 * constructor from the type code, and reading writes the converted value first, then reports
 * whether it survived the conversion.
 */
#include "platform/plist/CFNumber.h"

#include <cmath>
#include <limits>

namespace platform::cf {

CFTypeID Number::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFNumber");
    return id;
}

Number::Number(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        m_value = static_cast<std::int64_t>(value);
    else
        m_value = value;
}

bool Number::Equals(const Object& other) const {
    const auto& number = static_cast<const Number&>(other);
    // Once either side is floating, both are compared as doubles, so integer 1 equals 1.0.
    if (IsFloat() || number.IsFloat())
        return AsDouble() == number.AsDouble();
    // The variants must hold the same alternative as well as the same value. That works because
    // the constructor leaves only values above INT64_MAX in the unsigned form.
    return m_value == number.m_value;
}

std::uint64_t Number::AsUInt64() const noexcept {
    if (const auto* integer = std::get_if<std::uint64_t>(&m_value))
        return *integer;
    // A negative integer wraps modulo 2^64, so -1 gives 18446744073709551615, while a negative
    // double gives 0 below.
    if (const auto* integer = std::get_if<std::int64_t>(&m_value))
        return static_cast<std::uint64_t>(*integer);
    const double value = std::get<double>(m_value);
    // Written as a negation so that NaN, which fails every ordering comparison, also gives 0.
    if (!(value > 0))
        return 0;
    // This is 2^64, which a double holds exactly; UINT64_MAX itself is not representable as one.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::int64_t Number::AsInt64() const noexcept {
    if (const auto* integer = std::get_if<std::int64_t>(&m_value))
        return *integer;
    if (IsUnsigned())
        return std::numeric_limits<std::int64_t>::max();
    const double value = std::get<double>(m_value);
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

double Number::AsDouble() const noexcept {
    if (const auto* floating = std::get_if<double>(&m_value))
        return *floating;
    if (const auto* integer = std::get_if<std::uint64_t>(&m_value))
        return static_cast<double>(*integer);
    return static_cast<double>(std::get<std::int64_t>(m_value));
}

}  // namespace platform::cf

using platform::cf::Number;

CFTypeID CFNumberGetTypeID() {
    return Number::TypeID();
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (value == nullptr)
        return nullptr;
    if (type == kCFNumberSInt64Type)
        return platform::cf::Object::Create<Number>(*static_cast<const std::int64_t*>(value));
    if (type == kCFNumberFloat64Type)
        return platform::cf::Object::Create<Number>(*static_cast<const double*>(value));
    return nullptr;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    return number->IsFloat();
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    if (type == kCFNumberSInt64Type) {
        const std::int64_t integer = number->AsInt64();
        *static_cast<std::int64_t*>(value) = integer;
        // An unsigned value is above INT64_MAX, so the integer just written is the clamped one.
        if (number->IsUnsigned())
            return false;
        // For 2.5 the integer written is 2, and 2.0 differs from 2.5, so the answer is false.
        return !number->IsFloat() || static_cast<double>(integer) == number->AsDouble();
    }
    if (type == kCFNumberFloat64Type) {
        const double floating = number->AsDouble();
        *static_cast<double*>(value) = floating;
        // An integer counts as kept if it survives the trip through double: 9007199254740993 comes
        // back as 9007199254740992, giving false. UINT64_MAX rounds up to 2^64, so the unsigned
        // case tests the bound before casting back.
        return number->IsFloat() ||
               (number->IsUnsigned()
                    ? floating < 18446744073709551616.0 && static_cast<std::uint64_t>(floating) == number->AsUInt64()
                    : static_cast<std::int64_t>(floating) == number->AsInt64());
    }
    return false;
}
