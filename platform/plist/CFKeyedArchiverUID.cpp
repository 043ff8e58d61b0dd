/*
 * Gives archive references their own type id and compares them by number; Equals needs an argument
 * already known to be this type.
 */
#include "platform/plist/CFKeyedArchiverUID.h"

namespace platform::cf {

CFTypeID KeyedArchiverUID::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFKeyedArchiverUID");
    return id;
}

bool KeyedArchiverUID::Equals(const Object& other) const {
    return m_value == static_cast<const KeyedArchiverUID&>(other).m_value;
}

}  // namespace platform::cf

CFTypeID CFKeyedArchiverUIDGetTypeID() {
    return platform::cf::KeyedArchiverUID::TypeID();
}
