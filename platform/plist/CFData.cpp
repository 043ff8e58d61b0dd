/*
 * Backs the CFData calls with a counted object that owns its own copy of the bytes, so the caller
 * may free or change its buffer once CFDataCreate returns.
 */
#include "platform/plist/CFData.h"

namespace platform::cf {

CFTypeID Data::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFData");
    return id;
}

bool Data::Equals(const Object& other) const {
    return m_bytes == static_cast<const Data&>(other).m_bytes;
}

}  // namespace platform::cf

using platform::cf::Data;

CFTypeID CFDataGetTypeID() {
    return Data::TypeID();
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0))
        return nullptr;
    std::vector<UInt8> copy;
    // A zero length skips the copy, since `bytes` may then be null.
    if (length > 0)
        copy.assign(bytes, bytes + length);
    return platform::cf::Object::Create<Data>(std::move(copy));
}

CFIndex CFDataGetLength(CFDataRef data) {
    return static_cast<CFIndex>(data->Bytes().size());
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    return data->Bytes().empty() ? nullptr : data->Bytes().data();
}
