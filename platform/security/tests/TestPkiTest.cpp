/*
 * Checks a generated test PKI against OpenSSL instead of relying on the names of its leaves. Each
 * test creates a PKI in a temporary folder and reads the files back from disk, so generation and
 * writing are both covered. The first test passes leaves through ReadPem and Verify and compares
 * the verification error; the second looks for the keys and the CRL, then parses the settings file
 * and one OCSP response.
 */
#include "platform/security/testing/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <variant>

#include "testing/TempFolder.h"

namespace platform::security::testing {
namespace {

// Gives a null pointer when the file cannot be opened or holds no PEM certificate.
X509Ptr ReadPem(const std::filesystem::path& path) {
    BioPtr bio{BIO_new_file(path.c_str(), "r")};
    return X509Ptr{bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr};
}

// OpenSSL's own verdict on a leaf of the PKI, with the host name checked.
int Verify(const TestPki& pki, TestLeaf leaf, const char* host) {
    X509StorePtr store{X509_STORE_new()};
    X509_STORE_load_file(store.get(), pki.caFile().c_str());
    auto certificate = ReadPem(pki.certificateFile(leaf));
    X509StoreCtxPtr context{X509_STORE_CTX_new()};
    X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr);
    // The host is part of the verification parameters, so a wrong name comes back as a
    // verification error like an expired date does. Length 0 makes OpenSSL measure the string
    // itself.
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), host, 0);
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

TEST(TestPkiTest, LeavesAreWhatTheirNamesSay) {
    zv::testing::TempFolder folder;
    const auto pki = TestPki::create(folder.path());
    EXPECT_EQ(Verify(pki, TestLeaf::kLocalhost, "localhost"), X509_V_OK);
    // No CRL check is switched on in Verify, so revocation does not show here and the chain is
    // valid.
    EXPECT_EQ(Verify(pki, TestLeaf::kRevoked, "localhost"), X509_V_OK);
    EXPECT_EQ(Verify(pki, TestLeaf::kExpired, "localhost"), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(Verify(pki, TestLeaf::kOtherHost, "localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(Verify(pki, TestLeaf::kOtherHost, "other.invalid"), X509_V_OK);
    for (const char* ip : {"127.0.0.1", "::1"}) {
        auto certificate = ReadPem(pki.certificateFile(TestLeaf::kLocalhost));
        EXPECT_EQ(X509_check_ip_asc(certificate.get(), ip, 0), 1) << ip;
    }
}

TEST(TestPkiTest, WritesKeysCrlResponsesAndSettings) {
    zv::testing::TempFolder folder;
    const auto pki = TestPki::create(folder.path());
    for (auto leaf : {TestLeaf::kLocalhost, TestLeaf::kExpired, TestLeaf::kOtherHost, TestLeaf::kRevoked}) {
        EXPECT_TRUE(std::filesystem::exists(pki.keyFile(leaf))) << leafName(leaf);
    }
    EXPECT_TRUE(std::filesystem::exists(pki.crlFolder() / "ca.crl.pem"));
    auto loaded = TrustSettings::load(pki.trustSettingsFile());
    ASSERT_TRUE(std::holds_alternative<TrustSettings>(loaded));
    EXPECT_EQ(std::get<TrustSettings>(loaded), pki.settings());

    const std::string der = folder.Read("ocsp-revoked-revoked.der");
    // d2i_OCSP_RESPONSE moves the pointer it is given past what it parsed, hence a separate
    // variable.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    OcspResponsePtr response{d2i_OCSP_RESPONSE(nullptr, &bytes, static_cast<long>(der.size()))};
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(OCSP_response_status(response.get()), OCSP_RESPONSE_STATUS_SUCCESSFUL);
}

}  // namespace
}  // namespace platform::security::testing
