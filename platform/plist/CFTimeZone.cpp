/*
 * Creates zones from an offset in seconds and compares them by that offset alone; the allocator is
 * ignored, and Equals needs an argument already known to be a TimeZone.
 */
#include "platform/plist/CFTimeZone.h"

namespace platform::cf {

CFTypeID TimeZone::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFTimeZone");
    return id;
}

bool TimeZone::Equals(const Object& other) const {
    return m_secondsFromGmt == static_cast<const TimeZone&>(other).m_secondsFromGmt;
}

}  // namespace platform::cf

CFTypeID CFTimeZoneGetTypeID() {
    return platform::cf::TimeZone::TypeID();
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval interval) {
    return platform::cf::Object::Create<platform::cf::TimeZone>(interval);
}
