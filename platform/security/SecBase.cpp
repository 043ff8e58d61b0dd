/*
 * Turns status codes into text. MessageOf gives a fixed sentence for a code it knows and null for
 * others, and SecCopyErrorMessageString builds a new string from that sentence or from the number
 * itself. The second parameter is not read.
 */
#include "platform/security/SecBase.h"

#include <string>

namespace {

const char* MessageOf(OSStatus status) {
    switch (status) {
        case errSecSuccess:
            return "No error.";
        case errSecParam:
            return "One or more parameters passed to a function were not valid.";
        case errSecAllocate:
            return "Failed to allocate memory.";
        case errSecHostNameMismatch:
            return "A host name mismatch has occurred.";
        case errSecInvalidExtendedKeyUsage:
            return "The extended key usage is not valid.";
        case errSecIncompleteCertRevocationCheck:
            return "An incomplete certificate revocation check occurred.";
        case errSecOCSPBadResponse:
            return "The OCSP response was incorrect or could not be parsed.";
        case errSecCertificateExpired:
            return "An expired certificate was detected.";
        case errSecCertificateNotValidYet:
            return "The certificate is not yet valid.";
        case errSecCertificateRevoked:
            return "The certificate was revoked.";
        case errSecNotTrusted:
            return "The trust policy was not trusted.";
    }
    // Null tells the caller to build a text from the number, so a new status code works without an
    // entry here but shows only its digits.
    return nullptr;
}

}  // namespace

CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
    const char* message = MessageOf(status);
    // The null test has to come first, since a std::string cannot be made from a null pointer. A
    // status of -1 gives "OSStatus -1".
    const std::string text = message != nullptr ? std::string(message) : "OSStatus " + std::to_string(status);
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}
