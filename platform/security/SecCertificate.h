#pragma once
// Certificates of the object model, made from their DER bytes.
//
//   SecCertificateRef certificate = SecCertificateCreateWithData(kCFAllocatorDefault, der);
//   if (certificate == nullptr) ...            // the bytes are not one DER certificate
//   CFRelease(certificate);
//
// Immutable; any thread.

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/plist/CFData.h"
#include "platform/security/OpenSslHandles.h"

namespace platform::security {

class Certificate final : public cf::Object {
public:
    explicit Certificate(X509Ptr certificate) : m_certificate(std::move(certificate)) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    X509* Get() const noexcept { return m_certificate.get(); }

private:
    X509Ptr m_certificate;
};

}  // namespace platform::security

using SecCertificateRef = const platform::security::Certificate*;

CFTypeID SecCertificateGetTypeID();
// Null when the data is not exactly one DER certificate.
SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef data);
// The DER bytes, owned by the caller.
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
