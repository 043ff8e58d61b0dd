/*
 * Creates authorities and signers in memory, or loads them from the PEM files the build names, and
 * signs programs with them. An authority's key signs each certificate it issues, while the signer
 * gets a fresh key of its own. A signer made by issueSigner shares ownership of the issuer's
 * certificate, so it stays usable after the authority is gone. Signing then writes the detached
 * form that CodeVerifier reads.
 */
#include "platform/codesign/testing/TestSigning.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/codesign/testing/TestCertificates.h"

namespace platform::codesign::testing {
namespace {

constexpr long kHour = 3600;
constexpr long kYear = 365 * 24 * kHour;

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test signing: ") + what);
    }
}

openssl::X509Ptr readCertificate(const std::string& path) {
    openssl::BioPtr bio{BIO_new_file(path.c_str(), "r")};
    require(bio != nullptr, "open certificate");
    openssl::X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
    require(certificate != nullptr, "read certificate");
    return certificate;
}

openssl::EvpPkeyPtr readKey(const std::string& path) {
    openssl::BioPtr bio{BIO_new_file(path.c_str(), "r")};
    require(bio != nullptr, "open key");
    openssl::EvpPkeyPtr key{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)};
    require(key != nullptr, "read key");
    return key;
}

}  // namespace

TestSigner::TestSigner(openssl::X509Ptr certificate, openssl::EvpPkeyPtr key, openssl::X509Ptr issuer)
    : m_certificate(std::move(certificate)), m_key(std::move(key)), m_issuer(std::move(issuer)) {}

// Failures here return false, unlike the setup helpers, which throw.
bool TestSigner::sign(const std::filesystem::path& program) const {
    openssl::BioPtr content{BIO_new_file(program.c_str(), "rb")};
    if (!content) {
        return false;
    }
    openssl::X509StackPtr extra{sk_X509_new_null()};
    if (m_issuer) {
        // The stack releases its certificates when it is destroyed, so it needs a reference of its
        // own; without one the issuer would be freed twice.
        X509_up_ref(m_issuer.get());
        sk_X509_push(extra.get(), m_issuer.get());
    }
    // CMS_BINARY must match the flag used in verification, or line ends would be translated and
    // the digests would differ. The signer's certificate is included by default, and the verifier
    // depends on finding it.
    openssl::CmsPtr cms{
        CMS_sign(m_certificate.get(), m_key.get(), extra.get(), content.get(), CMS_BINARY | CMS_DETACHED)};
    if (!cms) {
        return false;
    }
    // This must stay the same path as CodeVerifier::signaturePath gives.
    auto signaturePath = program;
    signaturePath += ".sig";
    // The file is opened only after signing has worked, so a failed signing leaves an earlier
    // signature as it was.
    openssl::BioPtr out{BIO_new_file(signaturePath.c_str(), "wb")};
    return out && i2d_CMS_bio(out.get(), cms.get()) == 1;
}

TestSigner TestSigner::buildSigner() {
    // With no issuer, the signature carries the signer's certificate alone.
    return TestSigner(readCertificate(ZV_CODESIGN_CERT_PEM), readKey(ZV_CODESIGN_KEY_PEM), nullptr);
}

TestAuthority::TestAuthority(openssl::X509Ptr certificate, openssl::EvpPkeyPtr key)
    : m_certificate(std::move(certificate)), m_key(std::move(key)) {}

TestAuthority TestAuthority::create(const std::string& commonName) {
    auto key = newTestKey();
    // Validity starts an hour ago, so a certificate used at once is not refused as not yet valid.
    auto certificate = makeTestCertificate(commonName, key.get(), nullptr, -kHour, kYear);
    addTestExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addTestExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // issueSigner depends on this identifier: its "keyid" extension copies it from the issuer.
    addTestExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    signTestCertificate(certificate.get(), key.get());
    return TestAuthority(std::move(certificate), std::move(key));
}

std::optional<TestAuthority> TestAuthority::buildDevelopment() {
    const std::string keyPath = ZV_CODESIGN_DEV_ANCHOR_KEY;
    if (keyPath.empty()) {
        return std::nullopt;
    }
    return TestAuthority(readCertificate(ZV_CODESIGN_ANCHOR_PEM), readKey(keyPath));
}

std::string TestAuthority::anchorPem() const {
    return testCertificatePem(m_certificate.get());
}

TestSigner TestAuthority::issueSigner(const std::string& commonName, bool forCodeSigning) const {
    auto key = newTestKey();
    auto certificate = makeTestCertificate(commonName, key.get(), m_certificate.get(), -kHour, kYear);
    X509* issuer = m_certificate.get();
    addTestExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addTestExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
    // With `forCodeSigning` false the chain still verifies, so a refusal comes from the verifier's
    // own code-signing test and gives UntrustedSigner.
    addTestExtension(certificate.get(), issuer, NID_ext_key_usage,
                     forCodeSigning ? "critical,codeSigning" : "critical,emailProtection");
    addTestExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid");
    // The authority's key signs here; `key` is the new signer's and only its public half is in the
    // certificate.
    signTestCertificate(certificate.get(), m_key.get());
    // The returned signer's handle will free the issuer once, so it takes an extra reference.
    X509_up_ref(issuer);
    return TestSigner(std::move(certificate), std::move(key), openssl::X509Ptr{issuer});
}

}  // namespace platform::codesign::testing
