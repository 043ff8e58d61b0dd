/*
 * Looks for revoked certificates in a verified chain, using CRLs loaded once by the constructor
 * and OCSP responses kept as raw bytes. check walks the chain in pairs of certificate and issuer,
 * asks fromOcsp and fromCrls as the flags allow, and stops at the first certificate that fails.
 * Revoked outweighs good throughout. The anchor store is borrowed and not freed here, so it must
 * outlive the calls to check.
 */
#include "platform/security/RevocationCheck.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/security/SecPolicy.h"

namespace platform::security {
namespace {

// Leeway for clocks of responders and this machine that disagree a little.
constexpr long kClockSkewSeconds = 300;

// Tries PEM first and falls back to DER, so the folder may mix both. The result is null for a file
// that is empty, cannot be read or is neither.
X509CrlPtr readCrl(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        return nullptr;
    }
    // The BIO reads straight from `bytes`, which therefore has to outlive it.
    BioPtr bio{BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))};
    X509CrlPtr crl{PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)};
    if (crl) {
        return crl;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    return X509CrlPtr{d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size()))};
}

// X509_cmp_current_time is positive for a time in the future: the last update must not lie ahead,
// and the next update must. A CRL that names no next update does not run out.
bool isCurrent(const X509_CRL* crl) {
    const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    if (last == nullptr || X509_cmp_current_time(last) > 0) {
        return false;
    }
    return next == nullptr || X509_cmp_current_time(next) > 0;
}

// A subject longer than 255 characters is cut to fit the buffer; the name serves only the detail
// text of a verdict.
std::string nameOf(X509* certificate) {
    char buffer[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), buffer, sizeof buffer);
    return buffer;
}

}  // namespace

RevocationCheck::RevocationCheck(const std::filesystem::path& crlFolder, std::vector<std::string> ocspResponses,
                                 X509_STORE* anchors)
    : m_ocspResponses(std::move(ocspResponses)), m_anchors(anchors) {
    if (crlFolder.empty()) {
        return;
    }
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the check then holds no CRLs. Subfolders are not searched.
    for (const auto& entry : std::filesystem::directory_iterator(crlFolder, error)) {
        if (!entry.is_regular_file(error)) {
            continue;
        }
        if (auto crl = readCrl(entry.path())) {
            m_crls.push_back(std::move(crl));
        }
    }
}

// kGood takes at least one usable CRL of the issuer that does not list the certificate; kNone
// means there was no usable CRL. The loop goes on after a good answer because a later CRL may
// still list it: with two CRLs of one issuer where only the second has the entry, the answer moves
// from kGood to kRevoked.
RevocationCheck::Answer RevocationCheck::fromCrls(X509* certificate, X509* issuer) const {
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
    Answer answer = Answer::kNone;
    for (const auto& crl : m_crls) {
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0) {
            continue;
        }
        // A matching issuer name proves nothing by itself, so the signature is checked before the
        // entries are consulted. A CRL that fails here is passed over and does not refuse the
        // chain.
        if (issuerKey == nullptr || X509_CRL_verify(crl.get(), issuerKey) != 1 || !isCurrent(crl.get())) {
            continue;
        }
        X509_REVOKED* entry = nullptr;
        // OpenSSL returns 2 for an entry marked as removed from the CRL; only 1 counts as revoked.
        if (X509_CRL_get0_by_cert(crl.get(), &entry, certificate) == 1) {
            return Answer::kRevoked;
        }
        answer = Answer::kGood;
    }
    return answer;
}

// Responses are read in order until one says revoked. A damaged one ends the search with false
// even after an earlier good answer, so the caller must look at the return value before using
// `answer`.
bool RevocationCheck::fromOcsp(X509* certificate, X509* issuer, STACK_OF(X509) * chain, Answer& answer) const {
    answer = Answer::kNone;
    for (const auto& bytes : m_ocspResponses) {
        const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
        OcspResponsePtr response{d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(bytes.size()))};
        if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
            return false;
        }
        OcspBasicPtr basic{OCSP_response_get1_basic(response.get())};
        // Signed by the issuer of the certificates it names, or by its delegated responder,
        // whose chain leads to an anchor.
        if (!basic || OCSP_basic_verify(basic.get(), chain, m_anchors, 0) != 1) {
            return false;
        }
        OcspCertIdPtr id{OCSP_cert_to_id(nullptr, certificate, issuer)};
        int status = 0;
        int reason = 0;
        // The three times will point into `basic` and are not freed separately.
        ASN1_GENERALIZEDTIME* revokedAt = nullptr;
        ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
        ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
        if (!id ||
            OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate) != 1) {
            continue;
        }
        // The leeway applies at both ends and -1 sets no limit on age: a response whose next
        // update passed 200 seconds ago still counts, one 400 seconds past does not.
        if (OCSP_check_validity(thisUpdate, nextUpdate, kClockSkewSeconds, -1) != 1) {
            continue;
        }
        if (status == V_OCSP_CERTSTATUS_REVOKED) {
            answer = Answer::kRevoked;
            return true;
        }
        // A status of unknown leaves the answer as it was, so it neither clears nor refuses the
        // certificate.
        if (status == V_OCSP_CERTSTATUS_GOOD) {
            answer = Answer::kGood;
        }
    }
    // Outdated responses leave entries in OpenSSL's error queue for this thread; they are dropped
    // so that later calls do not take them for their own failures.
    ERR_clear_error();
    return true;
}

TrustVerdict RevocationCheck::check(STACK_OF(X509) * chain, CFOptionFlags flags) {
    const bool positiveRequired = (flags & kSecRevocationRequirePositiveResponse) != 0;
    const int count = sk_X509_num(chain);
    // The last certificate serves only as an issuer. A chain of three gives the pairs 0 and 1,
    // then 1 and 2; a chain of one has no pair to check.
    for (int i = 0; i + 1 < count; ++i) {
        X509* certificate = sk_X509_value(chain, i);
        X509* issuer = sk_X509_value(chain, i + 1);
        Answer ocspAnswer = Answer::kNone;
        if ((flags & kSecRevocationOCSPMethod) != 0 && !fromOcsp(certificate, issuer, chain, ocspAnswer)) {
            ERR_clear_error();
            return {errSecOCSPBadResponse,
                    nameOf(certificate) + ": the OCSP response is damaged or not signed by the issuer"};
        }
        const Answer fromCrl = (flags & kSecRevocationCRLMethod) != 0 ? fromCrls(certificate, issuer) : Answer::kNone;
        if (ocspAnswer == Answer::kRevoked || fromCrl == Answer::kRevoked) {
            return {errSecCertificateRevoked,
                    nameOf(certificate) + ": revoked (" + (ocspAnswer == Answer::kRevoked ? "OCSP" : "CRL") + ")"};
        }
        // One good answer from either source is enough. Without the flag, a certificate that has
        // no answer passes.
        if (positiveRequired && ocspAnswer != Answer::kGood && fromCrl != Answer::kGood) {
            return {errSecIncompleteCertRevocationCheck, nameOf(certificate) + ": no revocation answer"};
        }
    }
    return {};
}

}  // namespace platform::security
