#include "platform/plist/CFNumber.h"

#include <cmath>
#include <limits>

namespace platform::cf {

CFTypeID Number::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFNumber");
    return id;
}

bool Number::Equals(const Object& other) const {
    const auto& number = static_cast<const Number&>(other);
    if (IsFloat() || number.IsFloat())
        return AsDouble() == number.AsDouble();
    return AsInt64() == number.AsInt64();
}

std::int64_t Number::AsInt64() const noexcept {
    if (const auto* integer = std::get_if<std::int64_t>(&m_value))
        return *integer;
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
        return !number->IsFloat() || static_cast<double>(integer) == number->AsDouble();
    }
    if (type == kCFNumberFloat64Type) {
        const double floating = number->AsDouble();
        *static_cast<double*>(value) = floating;
        return number->IsFloat() || static_cast<std::int64_t>(floating) == number->AsInt64();
    }
    return false;
}
