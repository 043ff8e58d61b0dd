/*
 * Converts between DER bytes and certificate objects that own a parsed OpenSSL X509. Creation
 * moves the parsed handle into the object, and copying the data encodes it again.
 */
#include "platform/security/SecCertificate.h"

#include <vector>

namespace platform::security {

CFTypeID Certificate::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("SecCertificate");
    return id;
}

// X509_cmp compares the certificates themselves and not the pointers, so two objects parsed
// separately from the same bytes are equal.
bool Certificate::Equals(const Object& other) const {
    return X509_cmp(m_certificate.get(), static_cast<const Certificate&>(other).Get()) == 0;
}

}  // namespace platform::security

using platform::security::Certificate;

CFTypeID SecCertificateGetTypeID() {
    return Certificate::TypeID();
}

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef, CFDataRef data) {
    if (data == nullptr || CFDataGetLength(data) == 0) {
        return nullptr;
    }
    const UInt8* start = CFDataGetBytePtr(data);
    // d2i_X509 moves `cursor` past what it parsed while `start` stays put. For a 1000-byte
    // certificate in 1002 bytes of data the cursor stops at 1000, and the data is refused.
    const UInt8* cursor = start;
    const long length = static_cast<long>(CFDataGetLength(data));
    platform::security::X509Ptr certificate{d2i_X509(nullptr, &cursor, length)};
    // Trailing bytes mean the data is something else that merely starts with a certificate.
    if (certificate == nullptr || cursor != start + length) {
        return nullptr;
    }
    return platform::cf::Object::Create<Certificate>(std::move(certificate));
}

CFDataRef SecCertificateCopyData(SecCertificateRef certificate) {
    // Starting from null makes i2d_X509 allocate the buffer, which then has to be freed with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate->Get(), &der);
    if (length <= 0) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, der, length);
    OPENSSL_free(der);
    return data;
}
