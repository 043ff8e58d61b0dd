#include "platform/security/testing/TestPki.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace platform::security::testing {
namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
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

// An unsigned certificate for `key` named `commonName`, valid from `from` to `to` seconds around
// now, issued by `issuer` (null: by itself).
X509Ptr MakeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, long from, long to) {
    X509Ptr certificate{X509_new()};
    Require(certificate != nullptr, "certificate");
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    Require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;
    serial[0] |= 0x01;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    Require(number != nullptr, "serial number");
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), to);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(certificate.get(), key);
    return certificate;
}

constexpr long kDay = 24L * 3600;

struct LeafPlan {
    TestLeaf leaf;
    const char* names;
    long from;
    long to;
};

constexpr LeafPlan kPlans[] = {
    {TestLeaf::kLocalhost, "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay},
    {TestLeaf::kExpired, "DNS:localhost,IP:127.0.0.1,IP:::1", -3 * kDay, -kDay},
    {TestLeaf::kOtherHost, "DNS:other.invalid", -kDay, 30 * kDay},
    {TestLeaf::kRevoked, "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay},
};

std::string ToText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string CertificateToPem(X509* certificate) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    Require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "write certificate");
    return ToText(bio.get());
}

std::string KeyToPem(EVP_PKEY* key) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    Require(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "write key");
    return ToText(bio.get());
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    Require(static_cast<bool>(out), "write file");
}

std::string MakeCrl(X509* authority, EVP_PKEY* key, X509* revoked) {
    std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL_free>> crl{X509_CRL_new()};
    Require(crl != nullptr, "CRL");
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(authority));
    std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>> last{X509_gmtime_adj(nullptr, -3600)};
    std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>> next{X509_gmtime_adj(nullptr, 7 * kDay)};
    X509_CRL_set1_lastUpdate(crl.get(), last.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    X509_REVOKED* entry = X509_REVOKED_new();
    Require(entry != nullptr, "CRL entry");
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(revoked));
    X509_REVOKED_set_revocationDate(entry, last.get());
    Require(X509_CRL_add0_revoked(crl.get(), entry) == 1, "CRL add");
    X509_CRL_sort(crl.get());
    Require(X509_CRL_sign(crl.get(), key, EVP_sha256()) > 0, "CRL signature");
    BioPtr bio{BIO_new(BIO_s_mem())};
    Require(bio != nullptr && PEM_write_bio_X509_CRL(bio.get(), crl.get()) == 1, "write CRL");
    return ToText(bio.get());
}

}  // namespace

const char* LeafName(TestLeaf leaf) {
    switch (leaf) {
        case TestLeaf::kLocalhost:
            return "localhost";
        case TestLeaf::kExpired:
            return "expired";
        case TestLeaf::kOtherHost:
            return "otherhost";
        case TestLeaf::kRevoked:
            return "revoked";
    }
    return "unknown";
}

TestPki::TestPki(std::filesystem::path folder, Issued authority, Issued leaves[4])
    : m_folder(std::move(folder)), m_authority(std::move(authority)) {
    for (int i = 0; i < 4; ++i) {
        m_leaves[i] = std::move(leaves[i]);
    }
}

TestPki TestPki::Create(const std::filesystem::path& folder) {
    Issued authority{nullptr, NewKey()};
    authority.certificate =
        MakeCertificate("Zenlith Test Root CA", authority.key.get(), nullptr, -2 * kDay, 365 * kDay);
    X509* ca = authority.certificate.get();
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    Require(X509_sign(ca, authority.key.get(), EVP_sha256()) > 0, "authority signature");

    Issued leaves[4];
    for (const auto& plan : kPlans) {
        Issued& issued = leaves[static_cast<int>(plan.leaf)];
        issued.key = NewKey();
        issued.certificate = MakeCertificate(LeafName(plan.leaf), issued.key.get(), ca, plan.from, plan.to);
        X509* leaf = issued.certificate.get();
        AddExtension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(leaf, ca, NID_key_usage, "critical,digitalSignature");
        AddExtension(leaf, ca, NID_ext_key_usage, "serverAuth");
        AddExtension(leaf, ca, NID_subject_alt_name, plan.names);
        AddExtension(leaf, ca, NID_authority_key_identifier, "keyid");
        Require(X509_sign(leaf, authority.key.get(), EVP_sha256()) > 0, "leaf signature");
    }

    TestPki pki(folder, std::move(authority), leaves);
    WriteText(pki.CaFile(), pki.CaPem());
    WriteText(folder / "ca-key.pem", KeyToPem(pki.m_authority.key.get()));
    for (const auto& plan : kPlans) {
        WriteText(pki.CertificateFile(plan.leaf), pki.CertificatePem(plan.leaf));
        WriteText(pki.KeyFile(plan.leaf), KeyToPem(pki.Leaf(plan.leaf).key.get()));
    }
    WriteText(pki.CrlFolder() / "ca.crl.pem", MakeCrl(pki.m_authority.certificate.get(), pki.m_authority.key.get(),
                                                      pki.Leaf(TestLeaf::kRevoked).certificate.get()));
    WriteText(pki.OcspGoodFile(), pki.OcspResponse(TestLeaf::kLocalhost, OcspAnswer::kGood));
    WriteText(pki.OcspRevokedFile(), pki.OcspResponse(TestLeaf::kRevoked, OcspAnswer::kRevoked));
    WriteText(pki.TrustSettingsFile(),
              "# the test authority, made by TestPki\nanchor-file = ca.pem\ncrl-folder = crl\n");
    return pki;
}

std::filesystem::path TestPki::CertificateFile(TestLeaf leaf) const {
    return m_folder / (std::string(LeafName(leaf)) + ".pem");
}

std::filesystem::path TestPki::KeyFile(TestLeaf leaf) const {
    return m_folder / (std::string(LeafName(leaf)) + "-key.pem");
}

TrustSettings TestPki::Settings() const {
    TrustSettings settings;
    settings.anchorFile = CaFile();
    settings.crlFolder = CrlFolder();
    return settings;
}

TrustSettings TestPki::SettingsWithoutCrls() const {
    TrustSettings settings;
    settings.anchorFile = CaFile();
    return settings;
}

std::string TestPki::CaPem() const {
    return CertificateToPem(m_authority.certificate.get());
}

std::string TestPki::CertificatePem(TestLeaf leaf) const {
    return CertificateToPem(Leaf(leaf).certificate.get());
}

std::string TestPki::CertificateDer(TestLeaf leaf) const {
    unsigned char* der = nullptr;
    const int length = i2d_X509(Leaf(leaf).certificate.get(), &der);
    Require(length > 0, "certificate DER");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string TestPki::OcspResponse(TestLeaf leaf, OcspAnswer answer, std::chrono::seconds validFor) const {
    return MakeOcspResponse(leaf, answer, validFor, false);
}

std::string TestPki::DamagedOcspResponse(TestLeaf leaf) const {
    return MakeOcspResponse(leaf, OcspAnswer::kGood, std::chrono::hours(24), true);
}

std::string TestPki::Staple(TestStaple staple) const {
    switch (staple) {
        case TestStaple::kNone:
            return {};
        case TestStaple::kGood:
            return OcspResponse(TestLeaf::kLocalhost, OcspAnswer::kGood);
        case TestStaple::kRevoked:
            return OcspResponse(TestLeaf::kRevoked, OcspAnswer::kRevoked);
        case TestStaple::kDamaged:
            return DamagedOcspResponse(TestLeaf::kLocalhost);
    }
    return {};
}

std::string TestPki::MakeOcspResponse(TestLeaf leaf, OcspAnswer answer, std::chrono::seconds validFor,
                                      bool damageSignature) const {
    X509* ca = m_authority.certificate.get();
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), Leaf(leaf).certificate.get(), ca);
    Require(id != nullptr, "OCSP id");
    OcspBasicPtr basic{OCSP_BASICRESP_new()};
    Require(basic != nullptr, "OCSP basic response");
    const long valid = static_cast<long>(validFor.count());
    const long start = valid < 0 ? valid - 600 : -300;
    std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>> thisUpdate{X509_gmtime_adj(nullptr, start)};
    std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>> nextUpdate{X509_gmtime_adj(nullptr, valid)};
    std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>> revokedAt{X509_gmtime_adj(nullptr, start)};
    const int status = answer == OcspAnswer::kGood      ? V_OCSP_CERTSTATUS_GOOD
                       : answer == OcspAnswer::kRevoked ? V_OCSP_CERTSTATUS_REVOKED
                                                        : V_OCSP_CERTSTATUS_UNKNOWN;
    OCSP_SINGLERESP* single = OCSP_basic_add1_status(
        basic.get(), id, status, answer == OcspAnswer::kRevoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
        answer == OcspAnswer::kRevoked ? revokedAt.get() : nullptr, thisUpdate.get(), nextUpdate.get());
    OCSP_CERTID_free(id);
    Require(single != nullptr, "OCSP status");
    Require(OCSP_basic_sign(basic.get(), ca, m_authority.key.get(), EVP_sha256(), nullptr, 0) == 1, "OCSP signature");
    if (damageSignature) {
        auto* signature = const_cast<ASN1_OCTET_STRING*>(OCSP_resp_get0_signature(basic.get()));
        Require(signature != nullptr && signature->length > 12, "OCSP signature bytes");
        signature->data[signature->length / 2] ^= 0x5a;
    }
    OcspResponsePtr response{OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get())};
    Require(response != nullptr, "OCSP response");
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_RESPONSE(response.get(), &der);
    Require(length > 0, "OCSP DER");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace platform::security::testing
