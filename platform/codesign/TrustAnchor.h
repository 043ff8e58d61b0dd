// The one certificate a program's signature must chain to. The build compiles its anchor in
// (`builtin`); there is no run-time way to swap it for the programs' own checks.
//
//   auto anchor = TrustAnchor::builtin();
//   CodeVerifier verifier(std::move(*anchor));
//
// Move-only; immutable once made.
#pragma once

#include "platform/openssl/OpenSslHandles.h"

#include <optional>
#include <string_view>

namespace platform::codesign {

class TrustAnchor {
public:
    // The anchor of one PEM certificate; nothing when the text holds no certificate.
    static std::optional<TrustAnchor> fromPem(std::string_view pem);

    // The anchor fixed at build time (see cmake/Signing.cmake).
    static std::optional<TrustAnchor> builtin();

    X509* certificate() const { return m_certificate.get(); }

private:
    explicit TrustAnchor(openssl::X509Ptr certificate) : m_certificate(std::move(certificate)) {}

    openssl::X509Ptr m_certificate;
};

}  // namespace platform::codesign
