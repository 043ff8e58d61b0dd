// Test support: certificate authorities and signers made on the fly, so tests can sign programs
// the ways the verifier must accept or refuse (another anchor, a foreign common name, a
// certificate not meant for code) without touching the build's own files.
//
//   auto authority = TestAuthority::create("Other Root");
//   auto signer = authority.issueSigner("Developer ID Application: Other");
//   ASSERT_TRUE(signer.sign(programPath));            // writes "<program>.sig"
//   auto anchor = TrustAnchor::fromPem(authority.anchorPem());
//
//   auto build = TestAuthority::buildDevelopment();   // the build's own development anchor
//
// Setup failures of OpenSSL throw std::runtime_error: they mean a broken test machine, and
// GoogleTest reports them as test failures.
#pragma once

#include "platform/openssl/OpenSslHandles.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform::codesign::testing {

class TestSigner {
public:
    // Writes the detached DER signature of `program`'s bytes to "<program>.sig".
    bool sign(const std::filesystem::path& program) const;

    // The signer the build signs the project's programs with (cmake/Signing.cmake).
    static TestSigner buildSigner();

private:
    friend class TestAuthority;
    TestSigner(openssl::X509Ptr certificate, openssl::EvpPkeyPtr key, openssl::X509Ptr issuer);

    openssl::X509Ptr m_certificate;
    openssl::EvpPkeyPtr m_key;
    openssl::X509Ptr m_issuer;  // added to the signature when the signer is not self-issued
};

class TestAuthority {
public:
    // A new self-signed anchor with that common name.
    static TestAuthority create(const std::string& commonName);

    // The build's development anchor with its key; nothing when the build was given an anchor of
    // its own (then its key is not at hand).
    static std::optional<TestAuthority> buildDevelopment();

    std::string anchorPem() const;

    // A certificate under this anchor; `forCodeSigning` false gives one for e-mail protection only.
    TestSigner issueSigner(const std::string& commonName, bool forCodeSigning = true) const;

private:
    TestAuthority(openssl::X509Ptr certificate, openssl::EvpPkeyPtr key);

    openssl::X509Ptr m_certificate;
    openssl::EvpPkeyPtr m_key;
};

}  // namespace platform::codesign::testing
