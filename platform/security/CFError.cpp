/*
 * Makes and reads error objects. Two errors are equal when domain and code match; the description
 * takes no part, so the same failure worded differently still compares equal. Reading the
 * description makes a new string on each call.
 */
#include "platform/security/CFError.h"

CFTypeID CFErrorObject::TypeID() {
    static const CFTypeID id = platform::cf::RegisterTypeID("CFError");
    return id;
}

// The cast is unchecked, so `other` must already be known to be a CFErrorObject.
bool CFErrorObject::Equals(const platform::cf::Object& other) const {
    const auto& theirs = static_cast<const CFErrorObject&>(other);
    return theirs.domain == domain && theirs.code == code;
}

CFTypeID CFErrorGetTypeID() {
    return CFErrorObject::TypeID();
}

CFErrorRef CFErrorCreateWithDescription(const char* domain, CFIndex code, const std::string& description) {
    return platform::cf::Object::Create<CFErrorObject>(domain, code, description);
}

CFIndex CFErrorGetCode(CFErrorRef error) {
    return error->code;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error) {
    return CFStringCreateWithCString(kCFAllocatorDefault, error->description.c_str(), kCFStringEncodingUTF8);
}
