#pragma once
// Every CoreFoundation and Security call of the certificate verifier behind one virtual class,
// so the calls can be replaced as a whole. Each operation calls the function of the same name
// without the "_I"; the creating ones hand back an owned reference released through
// CFTypeDeleter.
//
//   auto api = std::make_shared<CfApiAbstraction>();
//   CFUniquePtr<CFDataRef> data = api->CFDataCreate_I(kCFAllocatorDefault, bytes, length);
//   CFUniquePtr<SecCertificateRef> certificate = api->SecCertificateCreateWithData_I(kCFAllocatorDefault, data.get());
//
// Stateless; any thread.

#include <memory>
#include <type_traits>

#include "platform/cf/CFString.h"
#include "platform/plist/CFData.h"
#include "platform/plist/CFError.h"
#include "platform/security/CFMutableArray.h"
#include "platform/security/SecBase.h"
#include "platform/security/SecCertificate.h"
#include "platform/security/SecPolicy.h"
#include "platform/security/SecTrust.h"

// Releases a reference; a null one is ignored.
struct CFTypeDeleter {
    void operator()(CFTypeRef reference) const noexcept {
        if (reference != nullptr) {
            CFRelease(reference);
        }
    }
};

template <typename Ref>
using CFUniquePtr = std::unique_ptr<std::remove_pointer_t<Ref>, CFTypeDeleter>;

class CfApiAbstraction {
public:
    virtual ~CfApiAbstraction();
    virtual CFTypeDeleter GetDeleter() const;
    virtual CFUniquePtr<CFDataRef> CFDataCreate_I(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
    virtual CFUniquePtr<SecCertificateRef> SecCertificateCreateWithData_I(CFAllocatorRef allocator, CFDataRef data);
    virtual CFUniquePtr<CFMutableArrayRef> CFArrayCreateMutable_I(CFAllocatorRef allocator, CFIndex capacity,
                                                                  const CFArrayCallBacks* callBacks);
    virtual void CFArrayAppendValue_I(CFMutableArrayRef array, const void* value);
    virtual CFIndex CFArrayGetCount_I(CFMutableArrayRef array);
    virtual CFUniquePtr<CFStringRef> CFStringCreateWithCString_I(CFAllocatorRef allocator, const char* text,
                                                                 CFStringEncoding encoding);
    virtual CFUniquePtr<SecPolicyRef> SecPolicyCreateSSL_I(Boolean server, CFStringRef hostname);
    // `trust` receives the new trust when the status is errSecSuccess.
    virtual OSStatus SecTrustCreateWithCertificates_I(CFTypeRef certificates, CFTypeRef policies,
                                                      CFUniquePtr<SecTrustRef>& trust);
    // `error` receives the reason of a refusal.
    virtual bool SecTrustEvaluateWithError_I(SecTrustRef trust, CFUniquePtr<CFErrorRef>& error);
    virtual CFUniquePtr<CFStringRef> SecCopyErrorMessageString_I(OSStatus status, void* reserved);
    virtual CFUniquePtr<SecPolicyRef> SecPolicyCreateRevocation_I(CFOptionFlags revocationFlags);
    // An array of the two policies, leaving out a null one.
    virtual CFUniquePtr<CFMutableArrayRef> CreatePoliciesArray_I(SecPolicyRef first, SecPolicyRef second);
};
