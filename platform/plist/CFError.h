#pragma once
// Error objects of the object model: a domain, a code and a description, as the platform's
// calls hand them back (trust evaluation, PAC execution, property-list reading).
//
//   CFErrorRef error = CFErrorCreateWithDescription(kCFErrorDomainOSStatus, -67808, "not trusted");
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
// The status codes of the platform's security functions are in this domain.
inline constexpr CFErrorDomain kCFErrorDomainOSStatus = "NSOSStatusErrorDomain";
// The errors of the platform's network calls (PAC execution) are in this domain.
inline constexpr CFErrorDomain kCFErrorDomainCFNetwork = "kCFErrorDomainCFNetwork";

struct CFErrorObject final : public platform::cf::Object {
    CFErrorObject(std::string domain, CFIndex code, std::string description)
        : domain(std::move(domain)), code(code), description(std::move(description)) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const platform::cf::Object& other) const override;

    const std::string domain;
    const CFIndex code;
    const std::string description;
};

CFTypeID CFErrorGetTypeID();
// A new error owned by the caller.
CFErrorRef CFErrorCreateWithDescription(CFErrorDomain domain, CFIndex code, const std::string& description);
// 0 for no error.
CFIndex CFErrorGetCode(CFErrorRef error);
// A new string owned by the caller; empty for no error.
CFStringRef CFErrorCopyDescription(CFErrorRef error);
