/*
 * Turns libcurl's list of certificate fields into one array of platform certificates and lets the
 * platform's trust evaluation judge it. The bool entry point forwards to
 * CheckCurlCertificateChain, which collects the PEM fields, builds the policies, creates the trust
 * and evaluates it, in that order, since each step takes the result of the one before. Early exits
 * go through Refuse, so the text in the verdict is also the text in the log. The platform objects
 * sit in CFUniquePtr locals, which release them on whichever return is taken.
 */
#include "src/lib/httpLib/certVerifier/CertVerifierMacos.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/utils/Base64Util.h"

using telemetry::HttpLibDiag;
using telemetry::SslRevocationCheckMode;

namespace {

// Both modes accept an answer from any revocation method available. Only the hard-fail flags also
// demand a positive answer, so a certificate with no revocation data at all passes under soft-fail
// and is refused under hard-fail.
constexpr CFOptionFlags kSoftFailFlags = kSecRevocationUseAnyAvailableMethod;
constexpr CFOptionFlags kHardFailFlags = kSecRevocationUseAnyAvailableMethod | kSecRevocationRequirePositiveResponse;

}  // namespace

CertVerifierMacos::CertVerifierMacos() : m_cfApi(std::make_shared<CfApiAbstraction>()) {}

bool CertVerifierMacos::VerifyCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                                   SslRevocationCheckMode mode) {
    return CheckCurlCertificateChain(certInfo, host, mode).trusted;
}

CertChainVerdict CertVerifierMacos::CheckCurlCertificateChain(const curl_certinfo* certInfo, const std::string& host,
                                                              SslRevocationCheckMode mode) {
    const auto& log = HttpLibDiag();
    // The count is checked together with the pointer because the loop below indexes certinfo from
    // 0 to num_of_certs - 1.
    if (certInfo == nullptr || certInfo->num_of_certs <= 0 || certInfo->certinfo == nullptr) {
        return Refuse("No certificates to verify.");
    }
    log->Debug(sarvik::SourceLocation::Current(), "Found {} certificates.", certInfo->num_of_certs);
    // The kCFTypeArrayCallBacks make the array retain what is appended and release it when the
    // array goes, so it can outlive the handles the certificates were created in.
    auto certificates =
        m_cfApi->CFArrayCreateMutable_I(kCFAllocatorDefault, certInfo->num_of_certs, &kCFTypeArrayCallBacks);
    if (!certificates) {
        return Refuse("Failed to create CFMutableArray.");
    }
    const std::size_t prefixLength = std::strlen(CERT_FIELD_NAME_CERT);
    for (int i = 0; i < certInfo->num_of_certs; ++i) {
        for (const curl_slist* field = certInfo->certinfo[i]; field != nullptr; field = field->next) {
            // Only the prefix is compared. For "Cert:" prefixLength is 5, so "Cert:-----BEGIN..."
            // is passed on from its sixth character, while fields such as "Subject:..." are
            // skipped.
            if (field->data != nullptr && std::strncmp(field->data, CERT_FIELD_NAME_CERT, prefixLength) == 0) {
                CreateAndAppendCert(certificates.get(), field->data + prefixLength);
            }
        }
    }
    // An unreadable certificate only produces a warning in the loop, so this count is what catches
    // a chain where no entry had a "Cert:" field or none of them could be parsed.
    if (m_cfApi->CFArrayGetCount_I(certificates.get()) == 0) {
        return Refuse("Failed to parse any certificates from the chain.");
    }

    auto hostName = m_cfApi->CFStringCreateWithCString_I(kCFAllocatorDefault, host.c_str(), kCFStringEncodingUTF8);
    auto sslPolicy = m_cfApi->SecPolicyCreateSSL_I(true, hostName.get());
    CFUniquePtr<SecPolicyRef> revocationPolicy;
    // The pointer stays null when the mode is neither of these two. CreatePoliciesArray_I leaves a
    // null policy out, so the trust is then evaluated under the SSL policy alone.
    if (mode == SslRevocationCheckMode::SoftFail) {
        revocationPolicy = m_cfApi->SecPolicyCreateRevocation_I(kSoftFailFlags);
    } else if (mode == SslRevocationCheckMode::HardFail) {
        revocationPolicy = m_cfApi->SecPolicyCreateRevocation_I(kHardFailFlags);
    }
    auto policies = m_cfApi->CreatePoliciesArray_I(sslPolicy.get(), revocationPolicy.get());

    CFUniquePtr<SecTrustRef> trust;
    const OSStatus status = m_cfApi->SecTrustCreateWithCertificates_I(certificates.get(), policies.get(), trust);
    if (status != errSecSuccess) {
        return Refuse(fmt::format("SecTrustCreateWithCertificates failed - {}", status));
    }
    CFUniquePtr<CFErrorRef> error;
    const bool trusted = m_cfApi->SecTrustEvaluateWithError_I(trust.get(), error);
    if (!error) {
        log->Debug(sarvik::SourceLocation::Current(), "Certificate chain is trusted");
        return {trusted, trusted ? std::string() : std::string("Certificate chain is not trusted")};
    }
    // The error's code is looked up as a security status to get readable text. The lookup may give
    // no string, and the reason then ends after the dash.
    auto message = m_cfApi->SecCopyErrorMessageString_I(static_cast<OSStatus>(CFErrorGetCode(error.get())), nullptr);
    CertChainVerdict verdict =
        Refuse("Certificate chain is not trusted - " + (message ? message->Utf8() : std::string()));
    verdict.trusted = trusted;
    return verdict;
}

// The reason is logged before it is moved into the verdict; the other way round, an emptied string
// could be logged.
CertChainVerdict CertVerifierMacos::Refuse(std::string reason) {
    HttpLibDiag()->Error(sarvik::SourceLocation::Current(), "{}", reason);
    return {false, std::move(reason)};
}

void CertVerifierMacos::CreateAndAppendCert(CFMutableArrayRef array, const std::string& pem) {
    auto certificate = CreateCertFromPem(pem);
    if (certificate) {
        // The local handle releases its reference on return, and the certificate lives on through
        // the one the array took.
        m_cfApi->CFArrayAppendValue_I(array, certificate.get());
        return;
    }
    HttpLibDiag()->Warn(sarvik::SourceLocation::Current(), "Warning: Could not parse a certificate");
}

CFUniquePtr<SecCertificateRef> CertVerifierMacos::CreateCertFromPem(const std::string& pem) {
    const auto begin = pem.find(CERT_PEM_DATA_BEGIN);
    if (begin == std::string::npos) {
        return nullptr;
    }
    const auto bodyStart = begin + std::strlen(CERT_PEM_DATA_BEGIN);
    // The search starts behind the begin marker, so an end marker that comes earlier in the text
    // is not matched and the length below cannot go negative.
    const auto end = pem.find(CERT_PEM_DATA_END, bodyStart);
    if (end == std::string::npos) {
        return nullptr;
    }
    std::string body = pem.substr(bodyStart, end - bodyStart);
    // Line breaks and other white space are removed before decoding, so the line length and CRLF
    // endings of the PEM do not matter. The unsigned char parameter keeps std::isspace defined for
    // bytes above 127.
    body.erase(std::remove_if(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               body.end());
    const std::string der = telemetry::base64Util::Base64Decode(body);
    // DER is binary and may contain zero bytes, so the length is taken from the string's size and
    // not from a terminator.
    auto data = m_cfApi->CFDataCreate_I(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(der.data()),
                                        static_cast<CFIndex>(der.size()));
    if (!data) {
        HttpLibDiag()->Error(sarvik::SourceLocation::Current(), "Failed to create CFData from DER data.");
        return nullptr;
    }
    auto certificate = m_cfApi->SecCertificateCreateWithData_I(kCFAllocatorDefault, data.get());
    if (!certificate) {
        HttpLibDiag()->Error(sarvik::SourceLocation::Current(), "Failed to create SecCertificate from data.");
        return nullptr;
    }
    return certificate;
}
