#include "platform/security/testing/TestPki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>
#include <utility>

#include "platform/codesign/testing/TestCertificates.h"

namespace platform::security::testing {
namespace {

using codesign::testing::AddTestExtension;
using codesign::testing::MakeTestCertificate;
using codesign::testing::NewTestKey;
using codesign::testing::SignTestCertificate;
using codesign::testing::TestCertificatePem;

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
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
    X509CrlPtr crl{X509_CRL_new()};
    Require(crl != nullptr, "CRL");
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(authority));
    openssl::Asn1TimePtr last{X509_gmtime_adj(nullptr, -3600)};
    openssl::Asn1TimePtr next{X509_gmtime_adj(nullptr, 7 * kDay)};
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
    Issued authority{nullptr, NewTestKey()};
    authority.certificate =
        MakeTestCertificate("Zenlith Test Root CA", authority.key.get(), nullptr, -2 * kDay, 365 * kDay);
    X509* ca = authority.certificate.get();
    AddTestExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddTestExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddTestExtension(ca, ca, NID_subject_key_identifier, "hash");
    SignTestCertificate(ca, authority.key.get());

    Issued leaves[4];
    for (const auto& plan : kPlans) {
        Issued& issued = leaves[static_cast<int>(plan.leaf)];
        issued.key = NewTestKey();
        issued.certificate = MakeTestCertificate(LeafName(plan.leaf), issued.key.get(), ca, plan.from, plan.to);
        X509* leaf = issued.certificate.get();
        AddTestExtension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
        AddTestExtension(leaf, ca, NID_key_usage, "critical,digitalSignature");
        AddTestExtension(leaf, ca, NID_ext_key_usage, "serverAuth");
        AddTestExtension(leaf, ca, NID_subject_alt_name, plan.names);
        AddTestExtension(leaf, ca, NID_authority_key_identifier, "keyid");
        SignTestCertificate(leaf, authority.key.get());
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
    return TestCertificatePem(m_authority.certificate.get());
}

std::string TestPki::CertificatePem(TestLeaf leaf) const {
    return TestCertificatePem(Leaf(leaf).certificate.get());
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
    openssl::Asn1TimePtr thisUpdate{X509_gmtime_adj(nullptr, start)};
    openssl::Asn1TimePtr nextUpdate{X509_gmtime_adj(nullptr, valid)};
    openssl::Asn1TimePtr revokedAt{X509_gmtime_adj(nullptr, start)};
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
