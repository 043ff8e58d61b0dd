#include "src/lib/httpLib/certVerifier/HandshakeCertCheck.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/security/OpenSslHandles.h"
#include "platform/security/StapledOcspScope.h"
#include "platform/thread/Mutex.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/httpLib/CurlCallbackGuard.h"
#include "src/lib/httpLib/HttpLibDiag.h"

namespace telemetry {

// What the check's owner reads: whether a handshake was refused, and why. Shared with every
// connection the check was installed on, which may outlive the check.
class HandshakeVerdict {
public:
    void Refuse(std::string reason) {
        platform::thread::MutexLock lock(m_mutex);
        m_reason = std::move(reason);
        m_rejected.store(true);
    }
    bool Rejected() const { return m_rejected.load(); }
    std::string Reason() const {
        platform::thread::MutexLock lock(m_mutex);
        return m_reason;
    }
    void Reset() {
        platform::thread::MutexLock lock(m_mutex);
        m_reason.clear();
        m_rejected.store(false);
    }

private:
    std::atomic<bool> m_rejected{false};
    mutable platform::thread::Mutex m_mutex;
    std::string m_reason GUARDED_BY(m_mutex);
};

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

std::atomic<std::size_t> g_connectionChecksAlive{0};

// Everything a handshake on one connection needs, owned by that connection's TLS context: it
// lives exactly as long as the connection, whichever transfer is using it.
class ConnectionCertCheck {
public:
    ConnectionCertCheck(SslRevocationCheckMode mode, std::shared_ptr<CertVerifierBase> verifier, std::string host,
                        std::shared_ptr<HandshakeVerdict> verdict)
        : m_mode(mode), m_verifier(std::move(verifier)), m_host(std::move(host)), m_verdict(std::move(verdict)) {
        ++g_connectionChecksAlive;
    }
    ~ConnectionCertCheck() { --g_connectionChecksAlive; }
    ConnectionCertCheck(const ConnectionCertCheck&) = delete;
    ConnectionCertCheck& operator=(const ConnectionCertCheck&) = delete;

    // Hands the check to the context, which frees it with itself; false when OpenSSL refused.
    static bool AttachTo(SSL_CTX* context, std::unique_ptr<ConnectionCertCheck> check) {
        const int index = ContextIndex();
        if (index < 0) {
            return false;
        }
        // A context is set up once; should libcurl ask again, the new check replaces the former.
        auto* former = static_cast<ConnectionCertCheck*>(SSL_CTX_get_ex_data(context, index));
        if (SSL_CTX_set_ex_data(context, index, check.get()) != 1) {
            return false;
        }
        std::unique_ptr<ConnectionCertCheck> replaced(former);
        ConnectionCertCheck* attached = check.release();
        return SSL_CTX_set_tlsext_status_type(context, TLSEXT_STATUSTYPE_ocsp) == 1 &&
               SSL_CTX_set_tlsext_status_cb(context, &ConnectionCertCheck::OnServerStatus) == 1 &&
               SSL_CTX_set_tlsext_status_arg(context, attached) == 1;
    }

private:
    static int ContextIndex() {
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionCertCheck::Free);
        return index;
    }

    static void Free(void*, void* check, CRYPTO_EX_DATA*, int, long, void*) {
        std::unique_ptr<ConnectionCertCheck> owned(static_cast<ConnectionCertCheck*>(check));
    }

    static int OnServerStatus(SSL* ssl, void* check) noexcept {
        // 0 fails the handshake before the client's Finished: no request byte has left.
        return GuardCurlCallback(0, [&] { return static_cast<ConnectionCertCheck*>(check)->Verify(ssl) ? 1 : 0; });
    }

    bool Verify(SSL* ssl) {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
        if (chain == nullptr || sk_X509_num(chain) == 0) {
            const char* reason = "No server certificate in the TLS handshake.";
            HttpLibDiag()->Error(sarvik::SourceLocation::Current(), "{}", reason);
            m_verdict->Refuse(reason);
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
        CertChainVerdict verdict = verifier->CheckCurlCertificateChain(certInfo.Get(), m_host, m_mode);
        if (verdict.trusted) {
            return true;
        }
        m_verdict->Refuse(std::move(verdict.reason));
        return false;
    }

    const SslRevocationCheckMode m_mode;
    const std::shared_ptr<CertVerifierBase> m_verifier;
    const std::string m_host;
    const std::shared_ptr<HandshakeVerdict> m_verdict;
};

}  // namespace

HandshakeCertCheck::HandshakeCertCheck(SslRevocationCheckMode mode, std::shared_ptr<CertVerifierBase> verifier)
    : m_mode(mode), m_verifier(std::move(verifier)), m_verdict(std::make_shared<HandshakeVerdict>()) {}

HandshakeCertCheck::~HandshakeCertCheck() = default;

CURLcode HandshakeCertCheck::Install(CURL* handle) {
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

bool HandshakeCertCheck::Rejected() const {
    return m_verdict->Rejected();
}

std::string HandshakeCertCheck::Reason() const {
    return m_verdict->Reason();
}

void HandshakeCertCheck::Reset() {
    m_verdict->Reset();
}

std::size_t HandshakeCertCheck::ConnectionChecksAlive() {
    return g_connectionChecksAlive.load();
}

// Runs while the handle connects, so this check is alive; what the connection keeps is a copy.
CURLcode HandshakeCertCheck::OnSslContext(CURL* handle, void* sslContext, void* check) noexcept {
    return GuardCurlCallback(CURLE_SSL_CERTPROBLEM, [&] {
        const auto* self = static_cast<const HandshakeCertCheck*>(check);
        auto connection = std::make_unique<ConnectionCertCheck>(self->m_mode, self->m_verifier, EffectiveHost(handle),
                                                                self->m_verdict);
        return ConnectionCertCheck::AttachTo(static_cast<SSL_CTX*>(sslContext), std::move(connection))
                   ? CURLE_OK
                   : CURLE_SSL_CERTPROBLEM;
    });
}

}  // namespace telemetry
