// Error objects: domain, code and description kept as given.
#include "platform/proxy/CFError.h"

CFTypeID CFErrorObject::TypeID() {
    static const CFTypeID id = platform::cf::RegisterTypeID("CFError");
    return id;
}

bool CFErrorObject::Equals(const Object& other) const {
    const auto& error = static_cast<const CFErrorObject&>(other);
    return domain == error.domain && code == error.code;
}

namespace platform::proxy {

CFErrorRef CreateError(CFErrorDomain domain, CFIndex code, const std::string& description) {
    return cf::Object::Create<CFErrorObject>(domain, code, description);
}

}  // namespace platform::proxy

CFTypeID CFErrorGetTypeID() {
    return CFErrorObject::TypeID();
}

CFIndex CFErrorGetCode(CFErrorRef error) {
    return error == nullptr ? 0 : error->code;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error) {
    const std::string& text = error == nullptr ? std::string() : error->description;
    CFStringRef copy = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                               static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    // A description that is not UTF-8 (a server's bytes) still gives a string.
    return copy != nullptr ? copy : CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
}
