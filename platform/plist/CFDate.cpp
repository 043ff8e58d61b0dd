/*
 * Wraps a count of seconds, held as a double, in a counted object; Equals compares the doubles
 * exactly, so times a fraction of a second apart are different dates.
 */
#include "platform/plist/CFDate.h"

namespace platform::cf {

CFTypeID Date::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFDate");
    return id;
}

bool Date::Equals(const Object& other) const {
    return m_time == static_cast<const Date&>(other).m_time;
}

}  // namespace platform::cf

CFTypeID CFDateGetTypeID() {
    return platform::cf::Date::TypeID();
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime time) {
    return platform::cf::Object::Create<platform::cf::Date>(time);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
    return date->Time();
}
