#include "platform/codesign/testing/TestSigning.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace platform::codesign::testing {
namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test signing: ") + what);
    }
}

EvpPkeyPtr NewKey() {
    EvpPkeyPtr key{EVP_EC_gen("P-256")};
    Require(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

// An unsigned certificate for `key` named `commonName`, issued by `issuer` (null: by itself).
X509Ptr MakeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer) {
    X509Ptr certificate{X509_new()};
    Require(certificate != nullptr, "certificate");
    X509_set_version(certificate.get(), 2);
    unsigned char serial[8];
    Require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(certificate.get(), key);
    return certificate;
}

void SignCertificate(X509* certificate, EVP_PKEY* issuerKey) {
    Require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "certificate signature");
}

X509Ptr ReadCertificate(const std::string& path) {
    BioPtr bio{BIO_new_file(path.c_str(), "r")};
    Require(bio != nullptr, "open certificate");
    X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
    Require(certificate != nullptr, "read certificate");
    return certificate;
}

EvpPkeyPtr ReadKey(const std::string& path) {
    BioPtr bio{BIO_new_file(path.c_str(), "r")};
    Require(bio != nullptr, "open key");
    EvpPkeyPtr key{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)};
    Require(key != nullptr, "read key");
    return key;
}

}  // namespace

TestSigner::TestSigner(X509Ptr certificate, EvpPkeyPtr key, X509Ptr issuer)
    : m_certificate(std::move(certificate)), m_key(std::move(key)), m_issuer(std::move(issuer)) {}

bool TestSigner::Sign(const std::filesystem::path& program) const {
    BioPtr content{BIO_new_file(program.c_str(), "rb")};
    if (!content) {
        return false;
    }
    X509StackPtr extra{sk_X509_new_null()};
    if (m_issuer) {
        X509_up_ref(m_issuer.get());
        sk_X509_push(extra.get(), m_issuer.get());
    }
    CmsPtr cms{CMS_sign(m_certificate.get(), m_key.get(), extra.get(), content.get(), CMS_BINARY | CMS_DETACHED)};
    if (!cms) {
        return false;
    }
    auto signaturePath = program;
    signaturePath += ".sig";
    BioPtr out{BIO_new_file(signaturePath.c_str(), "wb")};
    return out && i2d_CMS_bio(out.get(), cms.get()) == 1;
}

TestSigner TestSigner::BuildSigner() {
    return TestSigner(ReadCertificate(ZV_CODESIGN_CERT_PEM), ReadKey(ZV_CODESIGN_KEY_PEM), nullptr);
}

TestAuthority::TestAuthority(X509Ptr certificate, EvpPkeyPtr key)
    : m_certificate(std::move(certificate)), m_key(std::move(key)) {}

TestAuthority TestAuthority::Create(const std::string& commonName) {
    auto key = NewKey();
    auto certificate = MakeCertificate(commonName, key.get(), nullptr);
    AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    SignCertificate(certificate.get(), key.get());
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
    BioPtr bio{BIO_new(BIO_s_mem())};
    Require(bio != nullptr && PEM_write_bio_X509(bio.get(), m_certificate.get()) == 1, "write anchor");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

TestSigner TestAuthority::IssueSigner(const std::string& commonName, bool forCodeSigning) const {
    auto key = NewKey();
    auto certificate = MakeCertificate(commonName, key.get(), m_certificate.get());
    AddExtension(certificate.get(), m_certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), m_certificate.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), m_certificate.get(), NID_ext_key_usage,
                 forCodeSigning ? "critical,codeSigning" : "critical,emailProtection");
    AddExtension(certificate.get(), m_certificate.get(), NID_authority_key_identifier, "keyid");
    SignCertificate(certificate.get(), m_key.get());
    X509_up_ref(m_certificate.get());
    return TestSigner(std::move(certificate), std::move(key), X509Ptr{m_certificate.get()});
}

}  // namespace platform::codesign::testing
