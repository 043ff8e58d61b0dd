#pragma once
// A second check of the server's certificate chain, as libcurl reports it, by the operating
// system's trust evaluation: an SSL policy for the host name and, unless the mode is off, a
// revocation policy.
//
//   auto verifier = CertVerifierBase::MakeCertVerifier();
//   if (!verifier->VerifyCurlCertificateChain(certInfo, host, mode)) result = CURLE_SSL_CONNECT_ERROR;
//   CertChainVerdict verdict = verifier->CheckCurlCertificateChain(certInfo, host, mode);
//   if (!verdict.trusted) message = verdict.reason;   // what the verifier logged
//
// A verifier keeps no state between calls; one per transfer is cheap.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "src/lib/httpLib/HttpTypes.h"

// A chain's verdict; a refused chain has the reason the verifier logs for it.
struct CertChainVerdict {
    bool trusted = false;
    std::string reason;  // empty for a trusted chain
};

class CertVerifierBase {
public:
    static std::shared_ptr<CertVerifierBase> MakeCertVerifier();

    // The value of one of libcurl's certificate fields ("Name: value"): the text after the first
    // ":" with the spaces after it skipped; empty without a ":" or a value.
    static std::string GetDataString(std::string_view field);

    virtual ~CertVerifierBase();
    // True when the chain is trusted for the host.
    virtual bool VerifyCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                            telemetry::SslRevocationCheckMode mode) = 0;
    // The same check with the reason of a refusal. This base knows none beyond the refusal itself;
    // a verifier that knows more says so.
    virtual CertChainVerdict CheckCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                                       telemetry::SslRevocationCheckMode mode);
};
