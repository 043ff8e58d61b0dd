/*
 * Creates the macOS verifier and supplies what verifiers share: a plain verdict built on the
 * derived class's yes-or-no check, and the parsing of certificate fields.
 */
#include "src/lib/httpLib/certVerifier/CertVerifierBase.h"

#include "src/lib/httpLib/certVerifier/CertVerifierMacos.h"

CertVerifierBase::~CertVerifierBase() = default;

std::shared_ptr<CertVerifierBase> CertVerifierBase::MakeCertVerifier() {
    return std::make_shared<CertVerifierMacos>();
}

CertChainVerdict CertVerifierBase::CheckCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                                             telemetry::SslRevocationCheckMode mode) {
    if (VerifyCurlCertificateChain(certInfo, host, mode)) {
        return {true, {}};
    }
    return {false, "Certificate chain is not trusted"};
}

std::string CertVerifierBase::GetDataString(std::string_view field) {
    // Only the first colon splits, so "Start date: 10:30:00" gives "10:30:00".
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    // A colon at the very end, or followed by spaces alone, finds nothing and gives an empty text.
    const auto value = field.find_first_not_of(' ', colon + 1);
    if (value == std::string_view::npos) {
        return {};
    }
    return std::string(field.substr(value));
}
