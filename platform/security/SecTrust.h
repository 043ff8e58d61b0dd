#pragma once
// Trust objects: certificates to evaluate (the leaf first), the policies to apply and the OCSP
// responses known for them, evaluated against the process's trust settings (TrustSettings.h).
//
//   SecTrustRef trust = nullptr;
//   if (SecTrustCreateWithCertificates(certificates, policies, &trust) == errSecSuccess) {
//       SecTrustSetOCSPResponse(trust, stapled);     // optional, before evaluation
//       CFErrorRef error = nullptr;
//       bool trusted = SecTrustEvaluateWithError(trust, &error);
//       ...
//       CFRelease(trust);
//   }
//
// The settings are those current when the trust is created. A trust is used by one thread at a
// time.

#include <mutex>
#include <string>
#include <vector>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/plist/CFError.h"
#include "platform/plist/CFPropertyList.h"
#include "platform/security/SecBase.h"
#include "platform/security/SecCertificate.h"
#include "platform/security/SecPolicy.h"
#include "platform/security/TrustSettings.h"
#include "platform/security/TrustVerdict.h"

namespace platform::security {

class Trust final : public cf::Object {
public:
    // Retains the certificates and policies.
    Trust(std::vector<SecCertificateRef> certificates, std::vector<SecPolicyRef> policies, TrustSettings settings);
    ~Trust() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override { return &other == this; }

    void AddOcspResponse(std::string der);
    TrustVerdict Evaluate() const;

private:
    std::vector<SecCertificateRef> m_certificates;
    std::vector<SecPolicyRef> m_policies;
    TrustSettings m_settings;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_ocspResponses;
};

}  // namespace platform::security

using SecTrustRef = platform::security::Trust*;

CFTypeID SecTrustGetTypeID();
// `certificates`: one certificate or an array of them, the leaf first. `policies`: one policy, an
// array of them, or null for the basic X.509 policy. errSecParam for anything else.
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies, SecTrustRef* trust);
// `responseData`: one DER OCSP response (CFData) or an array of them.
OSStatus SecTrustSetOCSPResponse(SecTrustRef trust, CFTypeRef responseData);
// True when trusted. Otherwise, when `error` is not null, a new error owned by the caller in the
// OSStatus domain, whose code says why.
bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error);
