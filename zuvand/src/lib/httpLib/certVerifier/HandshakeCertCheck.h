#pragma once
// The server's certificate chain re-verified inside the TLS handshake, so that a chain the trust
// evaluation refuses (a revoked server, say) never receives a byte of the request: libcurl's own
// check runs first, then, once the chain and any stapled OCSP response are known and before the
// client's Finished, the verifier runs with the request's revocation mode. A refusal fails the
// handshake (libcurl reports CURLE_SSL_CONNECT_ERROR) and is remembered with the verifier's reason.
//
//   HandshakeCertCheck check(SslRevocationCheckMode::SoftFail);
//   if (check.Install(handle) != CURLE_OK) ...             // the handle's TLS back end is not OpenSSL
//   CURLcode result = curl_easy_perform(handle);
//   if (check.Rejected()) { result = CURLE_SSL_CONNECT_ERROR; message = check.Reason(); }
//
// Install asks the server to staple an OCSP response and turns off libcurl's TLS session cache,
// so every new connection makes a full handshake and is checked. The host checked is the one of
// the handle's effective URL when the connection is made (it follows redirects).
//
// libcurl keeps a connection, and the TLS context it was made with, after the transfer that made
// it, for later transfers of other handles. So what a handshake on it needs (a renegotiation
// comes later) lives with the connection's TLS context, not in this object: the mode, the
// verifier, the host, and the verdict this object reads.
//
// Ownership and threads: the caller owns the check and installs it on one handle; it must live
// for the transfers of that handle. The callbacks run on the thread that drives the connection.
// Rejected, Reason and Reset may be called from any thread.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

#include "src/lib/httpLib/HttpTypes.h"
#include "src/lib/httpLib/certVerifier/CertVerifierBase.h"

// OpenSSL's connection object (SSL).
struct ssl_st;

namespace telemetry {

class HandshakeVerdict;

class HandshakeCertCheck {
public:
    // Without a verifier, CertVerifierBase::MakeCertVerifier() is used for every handshake.
    explicit HandshakeCertCheck(SslRevocationCheckMode mode, std::shared_ptr<CertVerifierBase> verifier = nullptr);
    ~HandshakeCertCheck();
    HandshakeCertCheck(const HandshakeCertCheck&) = delete;
    HandshakeCertCheck& operator=(const HandshakeCertCheck&) = delete;

    // Sets CURLOPT_SSL_CTX_FUNCTION and CURLOPT_SSL_CTX_DATA (and turns off the session cache)
    // on the handle. libcurl's error when it refuses one of them.
    CURLcode Install(CURL* handle);

    // True once a handshake was failed because the chain was not trusted.
    bool Rejected() const;
    // Why, as the verifier gave it; empty while nothing was refused.
    std::string Reason() const;
    void Reset();

    // How many connections hold the copy they check their handshakes with, in the process: one
    // for each connection made with a check installed, for as long as libcurl keeps it.
    static std::size_t ConnectionChecksAlive();

private:
    static CURLcode OnSslContext(CURL* handle, void* sslContext, void* check) noexcept;

    SslRevocationCheckMode m_mode;
    std::shared_ptr<CertVerifierBase> m_verifier;
    std::shared_ptr<HandshakeVerdict> m_verdict;
};

}  // namespace telemetry
