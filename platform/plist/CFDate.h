#pragma once
// Points in time of the object model, in seconds since 2001-01-01 00:00:00 GMT (the absolute
// reference date of property lists).
//
//   CFDateRef date = CFDateCreate(kCFAllocatorDefault, 0.0);   // 2001-01-01 00:00:00 GMT

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

using CFAbsoluteTime = double;
using CFTimeInterval = double;
// Seconds from 1970-01-01 to 2001-01-01.
inline constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

namespace platform::cf {

class Date final : public Object {
public:
    explicit Date(CFAbsoluteTime time) : m_time(time) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    CFAbsoluteTime Time() const noexcept { return m_time; }

private:
    CFAbsoluteTime m_time;
};

}  // namespace platform::cf

using CFDateRef = const platform::cf::Date*;

CFTypeID CFDateGetTypeID();
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime time);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
