/*
 * Models a zone as one number of seconds set at construction, with no name and no daylight-saving
 * rules, so its offset is the same for every date.
 */
#pragma once
// Fixed offsets from GMT, the only time zones the system makes.
//
//   CFTimeZoneRef utc = CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0);

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/plist/CFDate.h"

namespace platform::cf {

class TimeZone final : public Object {
public:
    explicit TimeZone(CFTimeInterval secondsFromGmt) : m_secondsFromGmt(secondsFromGmt) {}

    static CFTypeID TypeID();
    // Lets code that holds only an Object find out its kind, which it must do before calling
    // Equals.
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    CFTimeInterval SecondsFromGmt() const noexcept { return m_secondsFromGmt; }

private:
    // Kept exactly as given, without rounding or a range check.
    CFTimeInterval m_secondsFromGmt;
};

}  // namespace platform::cf

using CFTimeZoneRef = const platform::cf::TimeZone*;

CFTypeID CFTimeZoneGetTypeID();
CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef allocator, CFTimeInterval interval);
