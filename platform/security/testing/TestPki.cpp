/*
 * Makes a root authority and four leaves signed by it, writes them as PEM files with a CRL, OCSP
 * responses and a settings file, and keeps keys and certificates in memory to sign more responses
 * on demand. create() goes in a fixed order: the authority first, since the leaves take issuer
 * data from it, then the leaves, then the files. kPlans drives both loops, and the TestLeaf values
 * index the leaf array, so the enum, the table and the array size of 4 have to change together.
 */
#include "platform/security/testing/TestPki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>
#include <utility>

#include "platform/codesign/testing/TestCertificates.h"

namespace platform::security::testing {
namespace {

using codesign::testing::addTestExtension;
using codesign::testing::makeTestCertificate;
using codesign::testing::newTestKey;
using codesign::testing::signTestCertificate;
using codesign::testing::testCertificatePem;

// Turns an OpenSSL or file failure into an exception, which ends create() partway and can leave
// some files behind.
void require(bool ok, const char* what) {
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

// Times are offsets in seconds from now. The expired leaf ran from three days ago to one day ago,
// the others run from yesterday for 30 more days. The revoked leaf has the same names and dates as
// the localhost one, so that revocation is the sole reason to refuse it.
constexpr LeafPlan kPlans[] = {
    {TestLeaf::kLocalhost, "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay},
    {TestLeaf::kExpired, "DNS:localhost,IP:127.0.0.1,IP:::1", -3 * kDay, -kDay},
    {TestLeaf::kOtherHost, "DNS:other.invalid", -kDay, 30 * kDay},
    {TestLeaf::kRevoked, "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay},
};

std::string toText(BIO* bio) {
    char* data = nullptr;
    // The data pointer refers to memory of the BIO, so the bytes are copied out while it still
    // lives.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string keyToPem(EVP_PKEY* key) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    require(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "write key");
    return toText(bio.get());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    require(static_cast<bool>(out), "write file");
}

// Builds a CRL with one entry, the serial number of `revoked`, signed with the authority's key. A
// verifier looks a CRL up by its issuer name, which therefore has to equal the authority's
// subject.
std::string makeCrl(X509* authority, EVP_PKEY* key, X509* revoked) {
    X509CrlPtr crl{X509_CRL_new()};
    require(crl != nullptr, "CRL");
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(authority));
    // Starts an hour back so that the list is already in force, and stays current for seven days.
    openssl::Asn1TimePtr last{X509_gmtime_adj(nullptr, -3600)};
    openssl::Asn1TimePtr next{X509_gmtime_adj(nullptr, 7 * kDay)};
    X509_CRL_set1_lastUpdate(crl.get(), last.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    X509_REVOKED* entry = X509_REVOKED_new();
    require(entry != nullptr, "CRL entry");
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(revoked));
    X509_REVOKED_set_revocationDate(entry, last.get());
    // On success the CRL owns `entry`, so it is not freed here.
    require(X509_CRL_add0_revoked(crl.get(), entry) == 1, "CRL add");
    X509_CRL_sort(crl.get());
    require(X509_CRL_sign(crl.get(), key, EVP_sha256()) > 0, "CRL signature");
    BioPtr bio{BIO_new(BIO_s_mem())};
    require(bio != nullptr && PEM_write_bio_X509_CRL(bio.get(), crl.get()) == 1, "write CRL");
    return toText(bio.get());
}

}  // namespace

const char* leafName(TestLeaf leaf) {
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

TestPki TestPki::create(const std::filesystem::path& folder) {
    Issued authority{nullptr, newTestKey()};
    authority.certificate =
        makeTestCertificate("Zenlith Test Root CA", authority.key.get(), nullptr, -2 * kDay, 365 * kDay);
    X509* ca = authority.certificate.get();
    addTestExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addTestExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the leaves are made: their "keyid" extension copies this key identifier from
    // the authority.
    addTestExtension(ca, ca, NID_subject_key_identifier, "hash");
    // Signed after the extensions are added, as the signature covers them.
    signTestCertificate(ca, authority.key.get());

    Issued leaves[4];
    for (const auto& plan : kPlans) {
        Issued& issued = leaves[static_cast<int>(plan.leaf)];
        issued.key = newTestKey();
        issued.certificate = makeTestCertificate(leafName(plan.leaf), issued.key.get(), ca, plan.from, plan.to);
        X509* leaf = issued.certificate.get();
        addTestExtension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
        addTestExtension(leaf, ca, NID_key_usage, "critical,digitalSignature");
        // The SSL server purpose check in TrustEvaluation looks for this usage when a leaf has the
        // extension.
        addTestExtension(leaf, ca, NID_ext_key_usage, "serverAuth");
        addTestExtension(leaf, ca, NID_subject_alt_name, plan.names);
        addTestExtension(leaf, ca, NID_authority_key_identifier, "keyid");
        signTestCertificate(leaf, authority.key.get());
    }

    // The authority is moved into `pki` here, so the code below reaches its key and certificate
    // through pki.m_authority.
    TestPki pki(folder, std::move(authority), leaves);
    writeText(pki.caFile(), pki.caPem());
    writeText(folder / "ca-key.pem", keyToPem(pki.m_authority.key.get()));
    for (const auto& plan : kPlans) {
        writeText(pki.certificateFile(plan.leaf), pki.certificatePem(plan.leaf));
        writeText(pki.keyFile(plan.leaf), keyToPem(pki.leaf(plan.leaf).key.get()));
    }
    writeText(pki.crlFolder() / "ca.crl.pem", makeCrl(pki.m_authority.certificate.get(), pki.m_authority.key.get(),
                                                      pki.leaf(TestLeaf::kRevoked).certificate.get()));
    writeText(pki.ocspGoodFile(), pki.ocspResponse(TestLeaf::kLocalhost, OcspAnswer::kGood));
    writeText(pki.ocspRevokedFile(), pki.ocspResponse(TestLeaf::kRevoked, OcspAnswer::kRevoked));
    // The paths are relative and TrustSettings::load joins them to the folder of this file, which
    // gives the same files as settings().
    writeText(pki.trustSettingsFile(),
              "# the test authority, made by TestPki\nanchor-file = ca.pem\ncrl-folder = crl\n");
    return pki;
}

std::filesystem::path TestPki::certificateFile(TestLeaf leaf) const {
    return m_folder / (std::string(leafName(leaf)) + ".pem");
}

std::filesystem::path TestPki::keyFile(TestLeaf leaf) const {
    return m_folder / (std::string(leafName(leaf)) + "-key.pem");
}

TrustSettings TestPki::settings() const {
    TrustSettings settings;
    settings.anchorFile = caFile();
    settings.crlFolder = crlFolder();
    return settings;
}

TrustSettings TestPki::settingsWithoutCrls() const {
    TrustSettings settings;
    settings.anchorFile = caFile();
    return settings;
}

std::string TestPki::caPem() const {
    return testCertificatePem(m_authority.certificate.get());
}

std::string TestPki::certificatePem(TestLeaf leaf) const {
    return testCertificatePem(this->leaf(leaf).certificate.get());
}

std::string TestPki::certificateDer(TestLeaf leaf) const {
    unsigned char* der = nullptr;
    // With a null `der`, i2d_X509 allocates the buffer itself; it goes back through OPENSSL_free
    // after the copy.
    const int length = i2d_X509(this->leaf(leaf).certificate.get(), &der);
    require(length > 0, "certificate DER");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string TestPki::ocspResponse(TestLeaf leaf, OcspAnswer answer, std::chrono::seconds validFor) const {
    return makeOcspResponse(leaf, answer, validFor, false);
}

std::string TestPki::damagedOcspResponse(TestLeaf leaf) const {
    return makeOcspResponse(leaf, OcspAnswer::kGood, std::chrono::hours(24), true);
}

std::string TestPki::staple(TestStaple staple) const {
    switch (staple) {
        case TestStaple::kNone:
            return {};
        case TestStaple::kGood:
            return ocspResponse(TestLeaf::kLocalhost, OcspAnswer::kGood);
        case TestStaple::kRevoked:
            return ocspResponse(TestLeaf::kRevoked, OcspAnswer::kRevoked);
        case TestStaple::kDamaged:
            return damagedOcspResponse(TestLeaf::kLocalhost);
    }
    return {};
}

std::string TestPki::makeOcspResponse(TestLeaf leaf, OcspAnswer answer, std::chrono::seconds validFor,
                                      bool damageSignature) const {
    X509* ca = m_authority.certificate.get();
    // The id combines hashes of the issuer's name and key with the leaf's serial number, so the
    // response speaks for this one certificate.
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), this->leaf(leaf).certificate.get(), ca);
    require(id != nullptr, "OCSP id");
    OcspBasicPtr basic{OCSP_BASICRESP_new()};
    require(basic != nullptr, "OCSP basic response");
    const long valid = static_cast<long>(validFor.count());
    // thisUpdate has to lie before nextUpdate. With validFor = 86400 the span runs from -300 to
    // 86400; with -3600 it runs from -4200 to -3600, a ten-minute window that closed an hour ago.
    const long start = valid < 0 ? valid - 600 : -300;
    openssl::Asn1TimePtr thisUpdate{X509_gmtime_adj(nullptr, start)};
    openssl::Asn1TimePtr nextUpdate{X509_gmtime_adj(nullptr, valid)};
    openssl::Asn1TimePtr revokedAt{X509_gmtime_adj(nullptr, start)};
    const int status = answer == OcspAnswer::kGood      ? V_OCSP_CERTSTATUS_GOOD
                       : answer == OcspAnswer::kRevoked ? V_OCSP_CERTSTATUS_REVOKED
                                                        : V_OCSP_CERTSTATUS_UNKNOWN;
    // Reason and revocation time belong to a revoked answer; for the other answers they are 0 and
    // null.
    OCSP_SINGLERESP* single = OCSP_basic_add1_status(
        basic.get(), id, status, answer == OcspAnswer::kRevoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
        answer == OcspAnswer::kRevoked ? revokedAt.get() : nullptr, thisUpdate.get(), nextUpdate.get());
    OCSP_CERTID_free(id);
    require(single != nullptr, "OCSP status");
    require(OCSP_basic_sign(basic.get(), ca, m_authority.key.get(), EVP_sha256(), nullptr, 0) == 1, "OCSP signature");
    if (damageSignature) {
        // Changed after signing, so that the response still decodes and the failure shows up when
        // the signature is verified. The accessor returns a const pointer into `basic`, hence the
        // cast.
        auto* signature = const_cast<ASN1_OCTET_STRING*>(OCSP_resp_get0_signature(basic.get()));
        require(signature != nullptr && signature->length > 12, "OCSP signature bytes");
        signature->data[signature->length / 2] ^= 0x5a;
    }
    // OCSP_response_create encodes `basic` at this point, so any damage has to be done before it.
    OcspResponsePtr response{OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get())};
    require(response != nullptr, "OCSP response");
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_RESPONSE(response.get(), &der);
    require(length > 0, "OCSP DER");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

}  // namespace platform::security::testing
