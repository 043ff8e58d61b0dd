#pragma once
// Test support: the server side of TLS for the loopback HTTPS server: a certificate chain and
// its key from PEM files, optionally a DER OCSP response stapled to every handshake, and
// optionally another chain and key for the handshakes it asks for on open connections.
//
//   TlsServerContext tls({pki.LeafChain("localhost"), pki.LeafKey("localhost"), {}});
//   auto stream = tls.Accept(fd);   // empty when the handshake failed
//
// The context is shared read-only by every connection thread once built.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>

#include "src/lib/httpLib/testing/TestByteStream.h"

namespace telemetry::testing {

struct TlsServerIdentity {
    std::filesystem::path certificateChain;  // PEM: the leaf first, then its issuers
    std::filesystem::path privateKey;        // PEM
    std::string stapledOcspResponse;         // DER; empty staples nothing
    bool tls12Only = false;                  // no TLS 1.3, whose handshakes cannot be renegotiated
    // What a handshake the server asks for on an open connection presents instead (PEM, as
    // above); empty presents the same.
    std::filesystem::path renegotiationChain{};
    std::filesystem::path renegotiationKey{};
};

class TlsServerContext {
public:
    // Throws std::runtime_error when the files cannot be used: a test must not go on without them.
    explicit TlsServerContext(TlsServerIdentity identity);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // The TLS stream of an accepted connection after a completed handshake, or empty.
    std::unique_ptr<TestByteStream> Accept(int fd) const;

private:
    static int StapleOcsp(SSL* ssl, void* self);

    TlsServerIdentity m_identity;
    SSL_CTX* m_context = nullptr;
};

}  // namespace telemetry::testing
