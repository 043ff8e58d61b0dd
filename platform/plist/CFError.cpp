/*
 * Builds error objects and reads them back, treating a null error as a valid argument in both
 * readers. The type id is registered on the first call that needs it and reused from then on.
 */
#include "platform/plist/CFError.h"

CFTypeID CFErrorObject::TypeID() {
    static const CFTypeID id = platform::cf::RegisterTypeID("CFError");
    return id;
}

// The cast is unchecked, so other must already be known to be a CFErrorObject. Errors that differ
// only in description are equal.
bool CFErrorObject::Equals(const platform::cf::Object& other) const {
    const auto& theirs = static_cast<const CFErrorObject&>(other);
    return theirs.domain == domain && theirs.code == code;
}

CFTypeID CFErrorGetTypeID() {
    return CFErrorObject::TypeID();
}

CFErrorRef CFErrorCreateWithDescription(CFErrorDomain domain, CFIndex code, const std::string& description) {
    return platform::cf::Object::Create<CFErrorObject>(domain, code, description);
}

CFIndex CFErrorGetCode(CFErrorRef error) {
    return error == nullptr ? 0 : error->code;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error) {
    // One branch is a temporary, so the result is a temporary string in both cases; the const
    // reference keeps it alive until the function returns.
    const std::string& text = error == nullptr ? std::string() : error->description;
    CFStringRef copy = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                               static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    // A description that is not UTF-8 (a server's bytes) still gives a string.
    return copy != nullptr ? copy : CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
}
