#include "src/lib/httpLib/certVerifier/HandshakeCertCheck.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "platform/security/OpenSslHandles.h"
#include "platform/security/StapledOcspScope.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/httpLib/HttpLibDiag.h"

namespace telemetry {
namespace {

// libcurl's certificate information shape of a chain: one list per certificate with its
// "Cert:" field, as libcurl itself reports it after a transfer.
class CertInfoShape {
public:
    explicit CertInfoShape(STACK_OF(X509) * chain) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            platform::security::BioPtr bio{BIO_new(BIO_s_mem())};
            if (!bio || PEM_write_bio_X509(bio.get(), sk_X509_value(chain, i)) != 1) {
                continue;
            }
            char* data = nullptr;
            const long length = BIO_get_mem_data(bio.get(), &data);
            const std::string field = "Cert:" + std::string(data, static_cast<std::size_t>(length));
            if (curl_slist* list = curl_slist_append(nullptr, field.c_str())) {
                m_lists.push_back(list);
            }
        }
        m_info.num_of_certs = static_cast<int>(m_lists.size());
        m_info.certinfo = m_lists.data();
    }
    ~CertInfoShape() {
        for (curl_slist* list : m_lists) {
            curl_slist_free_all(list);
        }
    }
    CertInfoShape(const CertInfoShape&) = delete;
    CertInfoShape& operator=(const CertInfoShape&) = delete;

    const curl_certinfo* Get() const { return &m_info; }

private:
    std::vector<curl_slist*> m_lists;
    curl_certinfo m_info{};
};

// The host of the URL the handle is connecting to, without the brackets of an IPv6 address.
std::string EffectiveHost(CURL* handle) {
    const char* url = nullptr;
    if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
        return {};
    }
    CURLU* parsed = curl_url();
    std::string host;
    char* part = nullptr;
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url, CURLU_DEFAULT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

HandshakeCertCheck::HandshakeCertCheck(SslRevocationCheckMode mode, std::shared_ptr<CertVerifierBase> verifier)
    : m_mode(mode), m_verifier(std::move(verifier)) {}

CURLcode HandshakeCertCheck::Install(CURL* handle) {
    m_handle = handle;
    CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &HandshakeCertCheck::OnSslContext);
    if (code == CURLE_OK) {
        code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    }
    if (code == CURLE_OK) {
        // A resumed session makes no full handshake, and so no check.
        code = curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    return code;
}

CURLcode HandshakeCertCheck::OnSslContext(CURL*, void* sslContext, void* check) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    if (SSL_CTX_set_tlsext_status_type(context, TLSEXT_STATUSTYPE_ocsp) != 1 ||
        SSL_CTX_set_tlsext_status_cb(context, &HandshakeCertCheck::OnServerStatus) != 1 ||
        SSL_CTX_set_tlsext_status_arg(context, check) != 1) {
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

int HandshakeCertCheck::OnServerStatus(SSL* ssl, void* check) {
    // 0 fails the handshake before the client's Finished: no request byte has left.
    return static_cast<HandshakeCertCheck*>(check)->VerifyHandshake(ssl) ? 1 : 0;
}

bool HandshakeCertCheck::VerifyHandshake(SSL* ssl) {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    if (chain == nullptr || sk_X509_num(chain) == 0) {
        HttpLibDiag()->Error(sarvik::SourceLocation::Current(), "No server certificate in the TLS handshake.");
        m_rejected.store(true);
        return false;
    }
    CertInfoShape certInfo(chain);
    const unsigned char* stapled = nullptr;
    const long stapledLength = SSL_get_tlsext_status_ocsp_resp(ssl, &stapled);
    std::string response;
    if (stapled != nullptr && stapledLength > 0) {
        response.assign(reinterpret_cast<const char*>(stapled), static_cast<std::size_t>(stapledLength));
    }
    auto verifier = m_verifier ? m_verifier : CertVerifierBase::MakeCertVerifier();
    platform::security::StapledOcspScope scope(std::move(response));
    if (verifier->VerifyCurlCertificateChain(certInfo.Get(), EffectiveHost(m_handle), m_mode)) {
        return true;
    }
    m_rejected.store(true);
    return false;
}

}  // namespace telemetry
