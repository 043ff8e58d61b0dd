/*
 * Forwards each operation to the CoreFoundation or Security function it is named after and wraps
 * new references in a CFUniquePtr, so callers never release by hand. The wrappers keep no state
 * and pass failure on as a null handle or a status, leaving the check to the caller.
 * CreatePoliciesArray_I is the exception: it is composed from the other virtual operations, so
 * replacing those in a derived class also changes what it does.
 */
#include "src/lib/httpLib/certVerifier/CfApiAbstraction.h"

CfApiAbstraction::~CfApiAbstraction() = default;

// The operations that create an object take their deleter from here, directly or through another
// wrapper.
CFTypeDeleter CfApiAbstraction::GetDeleter() const {
    return CFTypeDeleter{};
}

// CFDataCreate copies the bytes, so the caller's buffer may go away once this returns.
CFUniquePtr<CFDataRef> CfApiAbstraction::CFDataCreate_I(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length) {
    return CFUniquePtr<CFDataRef>(CFDataCreate(allocator, bytes, length), GetDeleter());
}

CFUniquePtr<SecCertificateRef> CfApiAbstraction::SecCertificateCreateWithData_I(CFAllocatorRef allocator,
                                                                                CFDataRef data) {
    return CFUniquePtr<SecCertificateRef>(SecCertificateCreateWithData(allocator, data), GetDeleter());
}

CFUniquePtr<CFMutableArrayRef> CfApiAbstraction::CFArrayCreateMutable_I(CFAllocatorRef allocator, CFIndex capacity,
                                                                        const CFArrayCallBacks* callBacks) {
    return CFUniquePtr<CFMutableArrayRef>(CFArrayCreateMutable(allocator, capacity, callBacks), GetDeleter());
}

// Ownership is not transferred: an array made with kCFTypeArrayCallBacks adds its own reference,
// and the caller still releases the one it holds.
void CfApiAbstraction::CFArrayAppendValue_I(CFMutableArrayRef array, const void* value) {
    CFArrayAppendValue(array, value);
}

CFIndex CfApiAbstraction::CFArrayGetCount_I(CFMutableArrayRef array) {
    return CFArrayGetCount(array);
}

CFUniquePtr<CFStringRef> CfApiAbstraction::CFStringCreateWithCString_I(CFAllocatorRef allocator, const char* text,
                                                                       CFStringEncoding encoding) {
    return CFUniquePtr<CFStringRef>(CFStringCreateWithCString(allocator, text, encoding), GetDeleter());
}

CFUniquePtr<SecPolicyRef> CfApiAbstraction::SecPolicyCreateSSL_I(Boolean server, CFStringRef hostname) {
    return CFUniquePtr<SecPolicyRef>(SecPolicyCreateSSL(server, hostname), GetDeleter());
}

OSStatus CfApiAbstraction::SecTrustCreateWithCertificates_I(CFTypeRef certificates, CFTypeRef policies,
                                                            CFUniquePtr<SecTrustRef>& trust) {
    // The out parameter starts as null, so if the call fails without writing to it, the caller's
    // handle ends up empty rather than holding a stray pointer. The assignment also releases
    // whatever the handle held before.
    SecTrustRef made = nullptr;
    const OSStatus status = SecTrustCreateWithCertificates(certificates, policies, &made);
    trust = CFUniquePtr<SecTrustRef>(made, GetDeleter());
    return status;
}

bool CfApiAbstraction::SecTrustEvaluateWithError_I(SecTrustRef trust, CFUniquePtr<CFErrorRef>& error) {
    CFErrorRef made = nullptr;
    const bool trusted = SecTrustEvaluateWithError(trust, &made);
    // The handle is assigned whatever the result, so an error left from an earlier evaluation
    // cannot be mistaken for one from this call. It is empty when the evaluation gave no error.
    error = CFUniquePtr<CFErrorRef>(made, GetDeleter());
    return trusted;
}

CFUniquePtr<CFStringRef> CfApiAbstraction::SecCopyErrorMessageString_I(OSStatus status, void* reserved) {
    return CFUniquePtr<CFStringRef>(SecCopyErrorMessageString(status, reserved), GetDeleter());
}

CFUniquePtr<SecPolicyRef> CfApiAbstraction::SecPolicyCreateRevocation_I(CFOptionFlags revocationFlags) {
    return CFUniquePtr<SecPolicyRef>(SecPolicyCreateRevocation(revocationFlags), GetDeleter());
}

CFUniquePtr<CFMutableArrayRef> CfApiAbstraction::CreatePoliciesArray_I(SecPolicyRef first, SecPolicyRef second) {
    // Two is the most this array ever holds. If it cannot be created, the null handle is returned
    // as it is, and the caller has to expect that.
    auto policies = CFArrayCreateMutable_I(kCFAllocatorDefault, 2, &kCFTypeArrayCallBacks);
    if (!policies) {
        return policies;
    }
    for (SecPolicyRef policy : {first, second}) {
        // The array's callbacks retain each value on append, and retaining a null reference would
        // crash, so a null policy must be skipped here. With {ssl, null} the result has one
        // element; with both given it has two, in argument order.
        if (policy != nullptr) {
            CFArrayAppendValue_I(policies.get(), policy);
        }
    }
    return policies;
}
