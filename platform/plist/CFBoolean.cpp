/*
 * Backs the CFBoolean calls with a counted object around one bool; separate objects made from the
 * same value are different pointers, so compare them through Equals or read the value.
 */
#include "platform/plist/CFBoolean.h"

namespace platform::cf {

CFTypeID BooleanObject::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFBoolean");
    return id;
}

bool BooleanObject::Equals(const Object& other) const {
    return m_value == static_cast<const BooleanObject&>(other).m_value;
}

}  // namespace platform::cf

CFTypeID CFBooleanGetTypeID() {
    return platform::cf::BooleanObject::TypeID();
}

CFBooleanRef CFBooleanCreate(bool value) {
    return platform::cf::Object::Create<platform::cf::BooleanObject>(value);
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return boolean->Value();
}
