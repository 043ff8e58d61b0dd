#pragma once
// The certificate verifier of the platform: the chain as libcurl reports it (each certificate's
// "Cert:" field holds its PEM text) turned into certificates and evaluated by the platform's
// trust evaluation with an SSL policy for the host name and, unless the mode is off, a
// revocation policy (hard-fail requires a positive answer).
//
//   CertVerifierMacos verifier;
//   bool trusted = verifier.VerifyCurlCertificateChain(certInfo, "localhost", SslRevocationCheckMode::SoftFail);
//
// A certificate that cannot be read is skipped with a warning as long as one can be read. Keeps
// no state between calls; any thread.

#include <memory>
#include <string>

#include "src/lib/httpLib/certVerifier/CertVerifierBase.h"
#include "src/lib/httpLib/certVerifier/CfApiAbstraction.h"

inline constexpr const char* CERT_FIELD_NAME_CERT = "Cert:";
inline constexpr const char* CERT_PEM_DATA_BEGIN = "-----BEGIN CERTIFICATE-----";
inline constexpr const char* CERT_PEM_DATA_END = "-----END CERTIFICATE-----";

class CertVerifierMacos : public CertVerifierBase {
public:
    CertVerifierMacos();

    bool VerifyCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                    telemetry::SslRevocationCheckMode mode) override;
    CertChainVerdict CheckCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                               telemetry::SslRevocationCheckMode mode) override;

    // Appends the certificate of the PEM text to the array, or warns.
    void CreateAndAppendCert(CFMutableArrayRef array, const std::string& pem);
    // The certificate between the first PEM boundary lines; none when they or the bytes are not
    // a certificate.
    CFUniquePtr<SecCertificateRef> CreateCertFromPem(const std::string& pem);

private:
    // A refusal for that reason, logged as an error.
    static CertChainVerdict Refuse(std::string reason);

    std::shared_ptr<CfApiAbstraction> m_cfApi;
};
