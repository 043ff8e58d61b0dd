#pragma once
// Error objects of the object model: a domain, a code and a description, as the platform's
// network calls hand them to their callbacks.
//
//   CFErrorRef error = platform::proxy::CreateError(kCFErrorDomainCFNetwork, 2, "timed out");
//   CFStringRef text = CFErrorCopyDescription(error);   // owned by the caller
//   CFRelease(text);
//   CFRelease(error);
//
// Immutable; any thread. The handle type is the one the property-list reader declares.

#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFPropertyList.h"

using CFErrorDomain = const char*;
inline constexpr CFErrorDomain kCFErrorDomainCFNetwork = "kCFErrorDomainCFNetwork";

struct CFErrorObject final : public platform::cf::Object {
    CFErrorObject(std::string domain, CFIndex code, std::string description)
        : domain(std::move(domain)), code(code), description(std::move(description)) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    const std::string domain;
    const CFIndex code;
    const std::string description;
};

namespace platform::proxy {

// A new error owned by the caller.
CFErrorRef CreateError(CFErrorDomain domain, CFIndex code, const std::string& description);

}  // namespace platform::proxy

CFTypeID CFErrorGetTypeID();
CFIndex CFErrorGetCode(CFErrorRef error);
// A new string owned by the caller.
CFStringRef CFErrorCopyDescription(CFErrorRef error);
