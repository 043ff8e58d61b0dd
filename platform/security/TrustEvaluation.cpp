/*
 * Decides whether a list of certificates leads to an anchor, in two stages. The setters record
 * what the policies ask for; evaluate() then builds an anchor store and lets OpenSSL check chain,
 * dates, purpose and name in one call. Only a chain that passed goes on to the revocation check,
 * which gets the same store. A setter that was not called leaves its optional unset, and that part
 * of the checks is skipped.
 */
#include "platform/security/TrustEvaluation.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/security/RevocationCheck.h"

namespace platform::security {
namespace {

// a2i_IPADDRESS gives null for text that is neither an IPv4 nor an IPv6 address, so the parse
// itself is the test.
bool isIpAddress(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

// Errors without a case here, such as a missing issuer, end as errSecNotTrusted.
OSStatus statusOf(int error) {
    switch (error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return errSecCertificateExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return errSecCertificateNotValidYet;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return errSecHostNameMismatch;
        case X509_V_ERR_INVALID_PURPOSE:
            return errSecInvalidExtendedKeyUsage;
        case X509_V_ERR_CERT_REVOKED:
            return errSecCertificateRevoked;
    }
    return errSecNotTrusted;
}

}  // namespace

void TrustEvaluation::setSsl(bool server, std::string host) {
    m_sslServer = server;
    // URL parsers keep the brackets of an IPv6 literal ("[::1]"); the certificate holds the address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        // "[::1]" has size 5, so substr(1, 3) leaves "::1".
        host = host.substr(1, host.size() - 2);
    }
    m_host = std::move(host);
}

void TrustEvaluation::setRevocation(CFOptionFlags flags, std::vector<std::string> ocspResponses) {
    m_revocationFlags = flags;
    m_ocspResponses = std::move(ocspResponses);
}

X509StorePtr TrustEvaluation::makeAnchorStore() const {
    X509StorePtr store{X509_STORE_new()};
    if (!store) {
        return nullptr;
    }
    // An anchor file or folder that cannot be read leaves fewer anchors, never more: the
    // evaluation then refuses chains it cannot lead to one.
    if (!m_settings.anchorFile.empty()) {
        X509_STORE_load_file(store.get(), m_settings.anchorFile.c_str());
    }
    if (!m_settings.anchorFolder.empty()) {
        X509_STORE_load_path(store.get(), m_settings.anchorFolder.c_str());
    }
    ERR_clear_error();
    return store;
}

TrustVerdict TrustEvaluation::evaluate(const std::vector<X509*>& certificates) {
    if (certificates.empty()) {
        return {errSecParam, "no certificates"};
    }
    auto store = makeAnchorStore();
    X509StackPtr untrusted{sk_X509_new_null()};
    X509StoreCtxPtr context{X509_STORE_CTX_new()};
    if (!store || !untrusted || !context) {
        return {errSecAllocate, "out of memory"};
    }
    // Index 0 is the leaf, which goes to X509_STORE_CTX_init by itself. The rest help to build the
    // chain and do not become anchors.
    for (std::size_t i = 1; i < certificates.size(); ++i) {
        X509_up_ref(certificates[i]);
        sk_X509_push(untrusted.get(), certificates[i]);
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), certificates[0], untrusted.get()) != 1) {
        return {errSecAllocate, "out of memory"};
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    if (m_sslServer) {
        X509_STORE_CTX_set_purpose(context.get(), *m_sslServer ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT);
        if (!m_host.empty()) {
            const int set = isIpAddress(m_host) ? X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str())
                                                : X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0);
            if (set != 1) {
                return {errSecHostNameMismatch, m_host + ": not a host name"};
            }
        }
    }
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        X509* failed = X509_STORE_CTX_get_current_cert(context.get());
        char name[256] = "";
        // OpenSSL may have no certificate to name for an error; the detail then starts with an
        // empty name.
        if (failed != nullptr) {
            X509_NAME_oneline(X509_get_subject_name(failed), name, sizeof name);
        }
        ERR_clear_error();
        return {statusOf(error), std::string(name) + ": " + X509_verify_cert_error_string(error)};
    }
    // Flags of 0 still count as set, so setRevocation(0, ...) leads to the check too.
    if (!m_revocationFlags) {
        return {};
    }
    X509StackPtr chain{X509_STORE_CTX_get1_chain(context.get())};
    RevocationCheck revocation(m_settings.crlFolder, m_ocspResponses, store.get());
    return revocation.check(chain.get(), *m_revocationFlags);
}

}  // namespace platform::security
