#pragma once
// Immutable numbers of the object model: a 64-bit integer (signed, or unsigned above the signed
// range), or a 64-bit floating-point value, read back in either form.
//
//   int64_t n = 0;
//   if (!CFNumberIsFloatType(number)) CFNumberGetValue(number, kCFNumberSInt64Type, &n);

#include <cstdint>
#include <variant>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

using CFNumberType = CFIndex;
inline constexpr CFNumberType kCFNumberSInt64Type = 4;
inline constexpr CFNumberType kCFNumberFloat64Type = 6;

namespace platform::cf {

class Number final : public Object {
public:
    explicit Number(std::int64_t value) : m_value(value) {}
    explicit Number(double value) : m_value(value) {}
    // Kept signed up to INT64_MAX, so equal integers compare equal whatever their source.
    explicit Number(std::uint64_t value);

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    bool IsFloat() const noexcept { return std::holds_alternative<double>(m_value); }
    bool IsUnsigned() const noexcept { return std::holds_alternative<std::uint64_t>(m_value); }
    // Saturated for an unsigned value above the signed range.
    std::int64_t AsInt64() const noexcept;
    std::uint64_t AsUInt64() const noexcept;
    double AsDouble() const noexcept;

private:
    std::variant<std::int64_t, std::uint64_t, double> m_value;
};

}  // namespace platform::cf

using CFNumberRef = const platform::cf::Number*;

// C linkage, as on the system: a C caller reaches them through PropertyListC.h.
extern "C" {

CFTypeID CFNumberGetTypeID();
// `value` points to an int64_t or a double, as `type` says; null for another type.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Writes the number in the form `type` names (floating values truncated toward zero, beyond the
// range saturated); false when that lost information or the type is unknown.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

}  // extern "C"
