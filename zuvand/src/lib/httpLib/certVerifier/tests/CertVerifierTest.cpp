/*
 * Runs the certificate verifier against a test authority's certificates and checks both the
 * verdict and the log. CertInfo imitates the structure libcurl delivers, and Damage makes a
 * certificate that can be decoded but not parsed. The fixture installs the test authority as the
 * current trust settings before each test and puts the earlier ones back afterwards, so a test may
 * change the settings freely. Most cases are tables of input and expected result, with a name
 * printed on failure.
 */
#include "src/lib/httpLib/certVerifier/CertVerifierMacos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/security/testing/TestPki.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/TempFolder.h"

namespace {

using platform::security::TrustSettings;
using platform::security::testing::TestLeaf;
using platform::security::testing::TestPki;
using sarvik::log::Level;
using telemetry::SslRevocationCheckMode;

// libcurl's certificate information: a list of fields per certificate.
class CertInfo {
public:
    void Add(const std::vector<std::string>& fields) {
        curl_slist* list = nullptr;
        for (const auto& field : fields) {
            // curl_slist_append copies the text and returns the head of the list, so the result
            // has to be kept each time, above all for the first field, when the list is still
            // null.
            list = curl_slist_append(list, field.c_str());
        }
        m_lists.push_back(list);
        m_info.num_of_certs = static_cast<int>(m_lists.size());
        // Growing the vector may move its storage, so the pointer is taken again after every
        // push_back.
        m_info.certinfo = m_lists.data();
    }
    // The PEM field sits between two others, so the verifier has to pick it out by its prefix and
    // not by its position.
    void AddPem(const std::string& pem) { Add({"Subject:CN = test", "Cert:" + pem, "Expire date:2030-01-01"}); }
    ~CertInfo() {
        for (auto* list : m_lists) {
            curl_slist_free_all(list);
        }
    }
    const curl_certinfo* Get() const { return &m_info; }

private:
    std::vector<curl_slist*> m_lists;
    curl_certinfo m_info{};
};

std::string Damage(std::string pem) {
    // A body that still decodes, into bytes that are no certificate.
    const auto at = pem.find('\n', pem.find("BEGIN")) + 10;
    // 'A' is the Base64 digit for six zero bits. Overwriting characters 10 to 29 of the body
    // clears decoded bytes 7 to 20, counted from 0, while the length and the alphabet stay valid.
    for (std::size_t i = at; i < at + 20; ++i) {
        pem[i] = 'A';
    }
    return pem;
}

std::size_t CountAt(const telemetry::testing::LogCapture& log, Level level) {
    std::size_t count = 0;
    for (const auto& line : log.Lines()) {
        count += line.level == level ? 1 : 0;
    }
    return count;
}

class CertVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are shared beyond this fixture, so the current ones are saved before being
        // replaced; otherwise later tests would run with this authority.
        m_saved = TrustSettings::current();
        TrustSettings::setCurrent(m_pki.settings());
    }
    void TearDown() override { TrustSettings::setCurrent(m_saved); }

    // The chain holds only the leaf, so its issuer has to come from the trust settings in force at
    // the time of the call.
    bool Verify(TestLeaf leaf, const std::string& host, SslRevocationCheckMode mode) {
        CertInfo info;
        info.AddPem(m_pki.certificatePem(leaf));
        return m_verifier.VerifyCurlCertificateChain(info.Get(), host, mode);
    }

    zv::testing::TempFolder m_folder;
    // Members are initialised in declaration order, so the folder has to stay above the PKI that
    // is created in its path.
    TestPki m_pki = TestPki::create(m_folder.path());
    TrustSettings m_saved;
    CertVerifierMacos m_verifier;
    telemetry::testing::LogCapture m_log{telemetry::HttpLibDiag()};
};

// The value starts after the first colon, with leading spaces dropped, so "Signature:a:b:c" keeps
// its later colons. A field without a colon gives the same empty string as one with an empty
// value.
TEST(CertVerifierBaseTest, GetDataString) {
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"Subject:CN = localhost", "CN = localhost"},
        {"Start date:   Dec 16 10:00:00 2026 GMT", "Dec 16 10:00:00 2026 GMT"},
        {"Signature:a:b:c", "a:b:c"},
        {":value", "value"},
        {"no colon at all", ""},
        {"Name:", ""},
        {"Name:    ", ""},
        {"", ""},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(CertVerifierBase::GetDataString(item.field), item.value) << item.field;
    }
}

TEST(CertVerifierBaseTest, MakesThePlatformVerifier) {
    auto verifier = CertVerifierBase::MakeCertVerifier();
    ASSERT_NE(verifier, nullptr);
    EXPECT_NE(dynamic_cast<CertVerifierMacos*>(verifier.get()), nullptr);
}

TEST_F(CertVerifierTest, CreateCertFromPemBoundaries) {
    const std::string pem = m_pki.certificatePem(TestLeaf::kLocalhost);
    const auto begin = pem.find(CERT_PEM_DATA_BEGIN);
    const auto end = pem.find(CERT_PEM_DATA_END);
    // The body is what lies between the markers, including the line breaks at both ends. The begin
    // marker's length is added to the start and taken off the length, so the end marker stays out.
    const std::string body = pem.substr(begin + std::string(CERT_PEM_DATA_BEGIN).size(),
                                        end - begin - std::string(CERT_PEM_DATA_BEGIN).size());
    std::string crlf;
    for (char c : body) {
        // Each newline becomes CR, LF, tab and space, which covers several kinds of white space
        // the decoder must not see.
        crlf += c == '\n' ? std::string("\r\n\t ") : std::string(1, c);
    }
    const struct {
        const char* name;
        std::string text;
        bool made;
    } cases[] = {
        {"whole PEM", pem, true},
        {"text around it", "Cert:junk before\n" + pem + "junk after", true},
        {"other white space", std::string(CERT_PEM_DATA_BEGIN) + crlf + CERT_PEM_DATA_END, true},
        {"no begin line", pem.substr(end), false},
        {"no end line", pem.substr(0, end), false},
        {"end before begin", std::string(CERT_PEM_DATA_END) + "\n" + body + CERT_PEM_DATA_BEGIN, false},
        {"empty body", std::string(CERT_PEM_DATA_BEGIN) + "\n" + CERT_PEM_DATA_END, false},
        {"damaged body", Damage(pem), false},
        {"empty text", "", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(m_verifier.CreateCertFromPem(item.text) != nullptr, item.made) << item.name;
    }
    // This message comes from the step after decoding, so it shows that at least one case passed
    // the boundary search and failed as a certificate.
    EXPECT_TRUE(m_log.Contains(Level::Error, "Failed to create SecCertificate from data."));
}

TEST_F(CertVerifierTest, NothingToVerify) {
    EXPECT_FALSE(m_verifier.VerifyCurlCertificateChain(nullptr, "localhost", SslRevocationCheckMode::SoftFail));
    EXPECT_TRUE(m_log.Contains(Level::Error, "No certificates to verify."));
    // A CertInfo with nothing added has a count of 0 and a null list, which reaches the same guard
    // as the null pointer above but by another condition.
    CertInfo empty;
    EXPECT_FALSE(m_verifier.VerifyCurlCertificateChain(empty.Get(), "localhost", SslRevocationCheckMode::SoftFail));

    // Two entries get past the guard on the count, yet neither gives a certificate: the first has
    // no "Cert:" field and the second cannot be parsed. The refusal must therefore come from the
    // check on the filled array.
    CertInfo unreadable;
    unreadable.Add({"Subject:CN = x", "Signature:00"});
    unreadable.AddPem(Damage(m_pki.certificatePem(TestLeaf::kLocalhost)));
    m_log.Clear();
    EXPECT_FALSE(
        m_verifier.VerifyCurlCertificateChain(unreadable.Get(), "localhost", SslRevocationCheckMode::SoftFail));
    EXPECT_TRUE(m_log.Contains(Level::Error, "Failed to parse any certificates from the chain."));
}

// The damaged certificate is in the middle, so the loop has to carry on past it to reach the
// authority's. The log says 3 because it counts what libcurl reported, not what could be read.
TEST_F(CertVerifierTest, ThreeCertificatesOneDamaged) {
    CertInfo info;
    info.AddPem(m_pki.certificatePem(TestLeaf::kLocalhost));
    info.AddPem(Damage(m_pki.certificatePem(TestLeaf::kOtherHost)));
    info.AddPem(m_pki.caPem());
    m_log.Clear();
    EXPECT_TRUE(m_verifier.VerifyCurlCertificateChain(info.Get(), "localhost", SslRevocationCheckMode::HardFail));
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Found 3 certificates."));
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Certificate chain is trusted"));
    // An exact count shows that the two readable certificates caused no warning.
    EXPECT_EQ(CountAt(m_log, Level::Warn), 1u);
    EXPECT_TRUE(m_log.Contains(Level::Warn, "Warning: Could not parse a certificate"));
}

// The table varies one condition at a time. The revoked leaf passes only with the mode off, and
// the good leaf without revocation lists passes under soft-fail but not under hard-fail, which is
// the whole difference between those two modes.
TEST_F(CertVerifierTest, HostModesAndRevocation) {
    const struct {
        const char* name;
        TestLeaf leaf;
        const char* host;
        SslRevocationCheckMode mode;
        bool withCrls;
        bool trusted;
    } cases[] = {
        {"good", TestLeaf::kLocalhost, "localhost", SslRevocationCheckMode::SoftFail, true, true},
        {"empty host: the evaluation decides", TestLeaf::kOtherHost, "", SslRevocationCheckMode::SoftFail, true, true},
        {"empty host, expired", TestLeaf::kExpired, "", SslRevocationCheckMode::Off, true, false},
        {"wrong host", TestLeaf::kOtherHost, "localhost", SslRevocationCheckMode::SoftFail, true, false},
        {"expired", TestLeaf::kExpired, "localhost", SslRevocationCheckMode::Off, true, false},
        {"mode off: SSL policy only", TestLeaf::kRevoked, "localhost", SslRevocationCheckMode::Off, true, true},
        {"soft-fail, revoked", TestLeaf::kRevoked, "localhost", SslRevocationCheckMode::SoftFail, true, false},
        {"hard-fail, revoked", TestLeaf::kRevoked, "localhost", SslRevocationCheckMode::HardFail, true, false},
        {"soft-fail without answers", TestLeaf::kLocalhost, "localhost", SslRevocationCheckMode::SoftFail, false, true},
        {"hard-fail without answers", TestLeaf::kLocalhost, "localhost", SslRevocationCheckMode::HardFail, false,
         false},
        {"hard-fail, good", TestLeaf::kLocalhost, "127.0.0.1", SslRevocationCheckMode::HardFail, true, true},
    };
    for (const auto& item : cases) {
        // The settings are chosen again for every row, so a row without revocation lists does not
        // affect the next one.
        TrustSettings::setCurrent(item.withCrls ? m_pki.settings() : m_pki.settingsWithoutCrls());
        EXPECT_EQ(Verify(item.leaf, item.host, item.mode), item.trusted) << item.name;
    }
}

TEST_F(CertVerifierTest, VerdictCarriesTheReasonItLogs) {
    const struct {
        const char* name;
        TestLeaf leaf;
        const char* reason;
    } cases[] = {
        {"good", TestLeaf::kLocalhost, ""},
        {"revoked", TestLeaf::kRevoked, "Certificate chain is not trusted - The certificate was revoked."},
        {"wrong host", TestLeaf::kOtherHost, "Certificate chain is not trusted - A host name mismatch has occurred."},
    };
    for (const auto& item : cases) {
        CertInfo info;
        info.AddPem(m_pki.certificatePem(item.leaf));
        // Clearing per row keeps a reason logged for an earlier leaf from satisfying the check for
        // this one.
        m_log.Clear();
        const CertChainVerdict verdict =
            m_verifier.CheckCurlCertificateChain(info.Get(), "localhost", SslRevocationCheckMode::SoftFail);
        // The expected reason also gives the expected result: an empty one means the chain must be
        // trusted.
        EXPECT_EQ(verdict.trusted, *item.reason == '\0') << item.name;
        EXPECT_EQ(verdict.reason, item.reason) << item.name;
        if (!verdict.trusted) {
            EXPECT_TRUE(m_log.Contains(Level::Error, item.reason)) << item.name;
        }
    }
    // Without a chain no evaluation runs, but the verdict still has to carry a reason.
    const CertChainVerdict nothing =
        m_verifier.CheckCurlCertificateChain(nullptr, "localhost", SslRevocationCheckMode::SoftFail);
    EXPECT_FALSE(nothing.trusted);
    EXPECT_EQ(nothing.reason, "No certificates to verify.");
}

TEST_F(CertVerifierTest, RefusalIsLoggedWithItsReason) {
    EXPECT_FALSE(Verify(TestLeaf::kRevoked, "localhost", SslRevocationCheckMode::SoftFail));
    EXPECT_TRUE(m_log.Contains(Level::Error, "Certificate chain is not trusted - The certificate was revoked."));
    // Default settings replace those of the test authority, so the leaf that was good before has
    // no known issuer. The mode is off, which rules out revocation as the cause of the refusal.
    TrustSettings::setCurrent(TrustSettings{});
    EXPECT_FALSE(Verify(TestLeaf::kLocalhost, "localhost", SslRevocationCheckMode::Off));
    EXPECT_TRUE(m_log.Contains(Level::Error, "Certificate chain is not trusted - The trust policy was not trusted."));
}

}  // namespace
