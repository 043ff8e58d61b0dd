#pragma once
// Error objects of the object model: a domain, a code and a description, as trust evaluation
// reports them.
//
//   CFErrorRef error = nullptr;
//   if (!SecTrustEvaluateWithError(trust, &error)) {
//       OSStatus code = static_cast<OSStatus>(CFErrorGetCode(error));
//       CFRelease(error);
//   }
//
// Immutable; any thread.

#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFPropertyList.h"

// The status codes of the platform's security functions are in this domain.
inline constexpr const char* kCFErrorDomainOSStatus = "NSOSStatusErrorDomain";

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
CFErrorRef CFErrorCreateWithDescription(const char* domain, CFIndex code, const std::string& description);
CFIndex CFErrorGetCode(CFErrorRef error);
// Owned by the caller.
CFStringRef CFErrorCopyDescription(CFErrorRef error);
