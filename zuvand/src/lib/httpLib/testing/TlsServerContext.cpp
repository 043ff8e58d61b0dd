// OpenSSL's server side for the loopback HTTPS server.
#include "src/lib/httpLib/testing/TlsServerContext.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "testing/Eventually.h"

namespace telemetry::testing {
namespace {

class TlsByteStream final : public TestByteStream {
public:
    TlsByteStream(SSL* ssl, const TlsServerIdentity& identity) : m_ssl(ssl), m_identity(identity) {}
    ~TlsByteStream() override {
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
    }

    std::size_t Read(char* buffer, std::size_t size) override {
        std::size_t got = 0;
        if (SSL_read_ex(m_ssl, buffer, size, &got) != 1)
            return 0;
        return got;
    }

    bool WriteAll(std::string_view bytes) override {
        std::size_t written = 0;
        return bytes.empty() ||
               (SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size());
    }

    // The server's HelloRequest, then the client's handshake read through to its end: a peek
    // drives it, without blocking on the application data that follows it only later. A full
    // handshake, with the certificate again, not a resumption of the session.
    bool Renegotiate() override {
        SSL_set_options(m_ssl, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
        if (!m_identity.renegotiationChain.empty() &&
            (SSL_use_certificate_chain_file(m_ssl, m_identity.renegotiationChain.c_str()) != 1 ||
             SSL_use_PrivateKey_file(m_ssl, m_identity.renegotiationKey.c_str(), SSL_FILETYPE_PEM) != 1))
            return false;
        if (SSL_renegotiate(m_ssl) != 1 || SSL_do_handshake(m_ssl) != 1)
            return false;
        const int fd = SSL_get_fd(m_ssl);
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const auto deadline = std::chrono::steady_clock::now() + zv::testing::kPatience;
        bool done = false;
        while (std::chrono::steady_clock::now() < deadline) {
            char byte = 0;
            const int peeked = SSL_peek(m_ssl, &byte, 1);
            if (SSL_renegotiate_pending(m_ssl) == 0) {
                done = true;
                break;
            }
            if (peeked <= 0 && SSL_get_error(m_ssl, peeked) != SSL_ERROR_WANT_READ)
                break;
            pollfd readable{fd, POLLIN, 0};
            ::poll(&readable, 1, 100);
        }
        ::fcntl(fd, F_SETFL, flags);
        ERR_clear_error();
        return done;
    }

private:
    SSL* m_ssl;
    const TlsServerIdentity& m_identity;  // the context's, which outlives its connections
};

}  // namespace

TlsServerContext::TlsServerContext(TlsServerIdentity identity) : m_identity(std::move(identity)) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that went away must end the
    // connection's thread, not the test program.
    static const bool s_ignoringSigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)s_ignoringSigpipe;
    m_context = SSL_CTX_new(TLS_server_method());
    if (m_context == nullptr)
        throw std::runtime_error("TlsServerContext: SSL_CTX_new failed");
    if (SSL_CTX_use_certificate_chain_file(m_context, m_identity.certificateChain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, m_identity.privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_context) != 1) {
        SSL_CTX_free(m_context);
        throw std::runtime_error("TlsServerContext: certificate or key not usable");
    }
    if (m_identity.tls12Only)
        SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    if (!m_identity.stapledOcspResponse.empty()) {
        SSL_CTX_set_tlsext_status_cb(m_context, &TlsServerContext::StapleOcsp);
        SSL_CTX_set_tlsext_status_arg(m_context, this);
    }
}

TlsServerContext::~TlsServerContext() {
    SSL_CTX_free(m_context);
}

std::unique_ptr<TestByteStream> TlsServerContext::Accept(int fd) const {
    SSL* ssl = SSL_new(m_context);
    if (ssl == nullptr)
        return {};
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return {};
    }
    return std::make_unique<TlsByteStream>(ssl, m_identity);
}

int TlsServerContext::StapleOcsp(SSL* ssl, void* self) {
    const std::string& response = static_cast<TlsServerContext*>(self)->m_identity.stapledOcspResponse;
    // OpenSSL frees the stapled bytes itself, so they go in a copy of its own allocation.
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(response.size()));
    if (copy == nullptr)
        return SSL_TLSEXT_ERR_NOACK;
    std::memcpy(copy, response.data(), response.size());
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(response.size()));
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace telemetry::testing
