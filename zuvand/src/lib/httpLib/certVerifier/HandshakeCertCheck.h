#pragma once
// The server's certificate chain re-verified inside the TLS handshake, so that a chain the trust
// evaluation refuses (a revoked server, say) never receives a byte of the request: libcurl's own
// check runs first, then, once the chain and any stapled OCSP response are known and before the
// client's Finished, the verifier runs with the request's revocation mode. A refusal fails the
// handshake (libcurl reports CURLE_SSL_CONNECT_ERROR) and is remembered.
//
//   HandshakeCertCheck check(SslRevocationCheckMode::SoftFail);
//   if (check.Install(handle) != CURLE_OK) ...             // the handle's TLS back end is not OpenSSL
//   CURLcode result = curl_easy_perform(handle);
//   if (check.Rejected()) result = CURLE_SSL_CONNECT_ERROR;
//
// Install asks the server to staple an OCSP response and turns off libcurl's TLS session cache,
// so every new connection makes a full handshake and is checked. The host checked is the one of
// the handle's effective URL (it follows redirects).
//
// Ownership and threads: the caller owns the check, installs it on one handle, and keeps it
// alive for every transfer of that handle; the callbacks run on the thread that drives the
// handle. Rejected and Reset may be called from any thread.

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "src/lib/httpLib/HttpTypes.h"
#include "src/lib/httpLib/certVerifier/CertVerifierBase.h"

// OpenSSL's connection object (SSL).
struct ssl_st;

namespace telemetry {

class HandshakeCertCheck {
public:
    // Without a verifier, CertVerifierBase::MakeCertVerifier() is used for every handshake.
    explicit HandshakeCertCheck(SslRevocationCheckMode mode, std::shared_ptr<CertVerifierBase> verifier = nullptr);
    HandshakeCertCheck(const HandshakeCertCheck&) = delete;
    HandshakeCertCheck& operator=(const HandshakeCertCheck&) = delete;

    // Sets CURLOPT_SSL_CTX_FUNCTION and CURLOPT_SSL_CTX_DATA (and turns off the session cache)
    // on the handle. libcurl's error when it refuses one of them.
    CURLcode Install(CURL* handle);

    // True once a handshake was failed because the chain was not trusted.
    bool Rejected() const { return m_rejected.load(); }
    void Reset() { m_rejected.store(false); }

private:
    static CURLcode OnSslContext(CURL* handle, void* sslContext, void* check);
    static int OnServerStatus(ssl_st* ssl, void* check);
    bool VerifyHandshake(ssl_st* ssl);

    SslRevocationCheckMode m_mode;
    std::shared_ptr<CertVerifierBase> m_verifier;
    CURL* m_handle = nullptr;
    std::atomic<bool> m_rejected{false};
};

}  // namespace telemetry
