#include "platform/codesign/testing/TestSigning.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/codesign/testing/TestCertificates.h"

namespace platform::codesign::testing {
namespace {

constexpr long kHour = 3600;
constexpr long kYear = 365 * 24 * kHour;

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test signing: ") + what);
    }
}

openssl::X509Ptr ReadCertificate(const std::string& path) {
    openssl::BioPtr bio{BIO_new_file(path.c_str(), "r")};
    Require(bio != nullptr, "open certificate");
    openssl::X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
    Require(certificate != nullptr, "read certificate");
    return certificate;
}

openssl::EvpPkeyPtr ReadKey(const std::string& path) {
    openssl::BioPtr bio{BIO_new_file(path.c_str(), "r")};
    Require(bio != nullptr, "open key");
    openssl::EvpPkeyPtr key{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)};
    Require(key != nullptr, "read key");
    return key;
}

}  // namespace

TestSigner::TestSigner(openssl::X509Ptr certificate, openssl::EvpPkeyPtr key, openssl::X509Ptr issuer)
    : m_certificate(std::move(certificate)), m_key(std::move(key)), m_issuer(std::move(issuer)) {}

bool TestSigner::Sign(const std::filesystem::path& program) const {
    openssl::BioPtr content{BIO_new_file(program.c_str(), "rb")};
    if (!content) {
        return false;
    }
    openssl::X509StackPtr extra{sk_X509_new_null()};
    if (m_issuer) {
        X509_up_ref(m_issuer.get());
        sk_X509_push(extra.get(), m_issuer.get());
    }
    openssl::CmsPtr cms{
        CMS_sign(m_certificate.get(), m_key.get(), extra.get(), content.get(), CMS_BINARY | CMS_DETACHED)};
    if (!cms) {
        return false;
    }
    auto signaturePath = program;
    signaturePath += ".sig";
    openssl::BioPtr out{BIO_new_file(signaturePath.c_str(), "wb")};
    return out && i2d_CMS_bio(out.get(), cms.get()) == 1;
}

TestSigner TestSigner::BuildSigner() {
    return TestSigner(ReadCertificate(ZV_CODESIGN_CERT_PEM), ReadKey(ZV_CODESIGN_KEY_PEM), nullptr);
}

TestAuthority::TestAuthority(openssl::X509Ptr certificate, openssl::EvpPkeyPtr key)
    : m_certificate(std::move(certificate)), m_key(std::move(key)) {}

TestAuthority TestAuthority::Create(const std::string& commonName) {
    auto key = NewTestKey();
    auto certificate = MakeTestCertificate(commonName, key.get(), nullptr, -kHour, kYear);
    AddTestExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddTestExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddTestExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    SignTestCertificate(certificate.get(), key.get());
    return TestAuthority(std::move(certificate), std::move(key));
}

std::optional<TestAuthority> TestAuthority::BuildDevelopment() {
    const std::string keyPath = ZV_CODESIGN_DEV_ANCHOR_KEY;
    if (keyPath.empty()) {
        return std::nullopt;
    }
    return TestAuthority(ReadCertificate(ZV_CODESIGN_ANCHOR_PEM), ReadKey(keyPath));
}

std::string TestAuthority::AnchorPem() const {
    return TestCertificatePem(m_certificate.get());
}

TestSigner TestAuthority::IssueSigner(const std::string& commonName, bool forCodeSigning) const {
    auto key = NewTestKey();
    auto certificate = MakeTestCertificate(commonName, key.get(), m_certificate.get(), -kHour, kYear);
    X509* issuer = m_certificate.get();
    AddTestExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddTestExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddTestExtension(certificate.get(), issuer, NID_ext_key_usage,
                     forCodeSigning ? "critical,codeSigning" : "critical,emailProtection");
    AddTestExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid");
    SignTestCertificate(certificate.get(), m_key.get());
    X509_up_ref(issuer);
    return TestSigner(std::move(certificate), std::move(key), openssl::X509Ptr{issuer});
}

}  // namespace platform::codesign::testing
