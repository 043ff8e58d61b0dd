/*
 * Drives HandshakeCertCheck through real libcurl transfers to a LoopbackTlsServer, with every test
 * run once per TLS version. A test chooses the trust settings, starts a server with a certificate,
 * installs the check on a handle and performs the transfer. It then waits for the server to count
 * the connection before comparing the client's result with the server's record. The fixture saves
 * the current trust settings and restores them, since the tests replace them.
 */
#include "src/lib/httpLib/certVerifier/HandshakeCertCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "LoopbackTlsServer.h"
#include "platform/security/testing/TestPki.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using platform::security::TrustSettings;
using platform::security::testing::TestLeaf;
using platform::security::testing::TestPki;
using platform::security::testing::TestStaple;
using testing::LoopbackTlsServer;

// One row: what the server presents (leaf, staple), what the client knows (CRLs, mode) and the
// expected verdict.
struct Case {
    const char* name;
    TestLeaf leaf;
    TestStaple staple;
    bool withCrls;
    SslRevocationCheckMode mode;
    bool rejected;
};

// Rows are built so that one source decides. The CRL row has no staple and the stapled row has no
// CRLs, so neither can pass on the other's evidence; the mode-off row has both and is still
// accepted. The two hard-fail rows differ only in the staple.
const Case kCases[] = {
    {"good server", TestLeaf::kLocalhost, TestStaple::kNone, true, SslRevocationCheckMode::SoftFail, false},
    {"revoked by CRL", TestLeaf::kRevoked, TestStaple::kNone, true, SslRevocationCheckMode::SoftFail, true},
    {"revoked by stapled OCSP", TestLeaf::kRevoked, TestStaple::kRevoked, false, SslRevocationCheckMode::SoftFail,
     true},
    {"revoked, mode off", TestLeaf::kRevoked, TestStaple::kRevoked, true, SslRevocationCheckMode::Off, false},
    {"hard-fail without any answer", TestLeaf::kLocalhost, TestStaple::kNone, false, SslRevocationCheckMode::HardFail,
     true},
    {"hard-fail, good stapled answer", TestLeaf::kLocalhost, TestStaple::kGood, false, SslRevocationCheckMode::HardFail,
     false},
    {"damaged stapled response", TestLeaf::kLocalhost, TestStaple::kDamaged, true, SslRevocationCheckMode::SoftFail,
     true},
};

// The parameter is a CURLOPT_SSLVERSION value, handed to each handle by MakeHandle.
class HandshakeCertCheckTest : public ::testing::TestWithParam<long> {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
    void SetUp() override { m_saved = TrustSettings::current(); }
    // Runs even when an ASSERT ends the test body early, so the replaced settings do not reach the
    // next test.
    void TearDown() override { TrustSettings::setCurrent(m_saved); }

    // A handle for a GET of "/path" from the server, trusting the test authority.
    CURL* MakeHandle(uint16_t port) const {
        CURL* handle = curl_easy_init();
        // libcurl copies string options, so this local and the CA path below may go before the
        // handle does.
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/path";
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // Lets libcurl's own chain check accept the test authority; otherwise it would fail the
        // transfer by itself and hide the verdict under test.
        curl_easy_setopt(handle, CURLOPT_CAINFO, m_pki.caFile().c_str());
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, GetParam());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // A stalled handshake ends as a timeout, which matches neither expected result, instead of
        // hanging the run.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        return handle;
    }

    // Performs one GET with the check installed; the transfer's result.
    CURLcode Get(uint16_t port, HandshakeCertCheck& check) const {
        CURL* handle = MakeHandle(port);
        // EXPECT, because a fatal ASSERT can only be used in a function returning void.
        EXPECT_EQ(check.Install(handle), CURLE_OK);
        const CURLcode result = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        return result;
    }

    zv::testing::TempFolder m_folder;
    // Initialised from m_folder, so it must stay declared after it.
    TestPki m_pki = TestPki::create(m_folder.path());
    TrustSettings m_saved;
};

TEST_P(HandshakeCertCheckTest, RefusedServerNeverReceivesTheRequest) {
    for (const auto& item : kCases) {
        TrustSettings::setCurrent(item.withCrls ? m_pki.settings() : m_pki.settingsWithoutCrls());
        LoopbackTlsServer server(m_pki.certificateFile(item.leaf), m_pki.keyFile(item.leaf), m_pki.staple(item.staple));
        HandshakeCertCheck check(item.mode);
        const CURLcode result = Get(server.Port(), check);
        // The server counts a connection on its own thread, possibly after the client has
        // returned; reading the record earlier could find it still empty.
        ASSERT_TRUE(server.WaitConnections(1)) << item.name;
        EXPECT_EQ(check.Rejected(), item.rejected) << item.name;
        EXPECT_EQ(check.Reason().empty(), !item.rejected) << item.name << ": " << check.Reason();
        if (item.rejected) {
            EXPECT_EQ(result, CURLE_SSL_CONNECT_ERROR) << item.name;
            EXPECT_EQ(server.Received(), "") << item.name;
            // A server cannot complete a full handshake without the client's Finished message, so
            // a failure here shows the client stopped before sending it.
            EXPECT_EQ(server.FailedHandshakes(), 1) << item.name;
        } else {
            EXPECT_EQ(result, CURLE_OK) << item.name;
            // With position 0, rfind only tests for a prefix: the request line must open the
            // record, and the headers after it are ignored.
            EXPECT_EQ(server.Received().rfind("GET /path HTTP/1.1\r\n", 0), 0u) << item.name;
        }
    }
}

TEST_P(HandshakeCertCheckTest, ChecksTheHostOfTheUrl) {
    TrustSettings::setCurrent(m_pki.settings());
    // libcurl's own check is told to skip the name, so only the re-verification can refuse it.
    LoopbackTlsServer server(m_pki.certificateFile(TestLeaf::kOtherHost), m_pki.keyFile(TestLeaf::kOtherHost));
    HandshakeCertCheck check(SslRevocationCheckMode::SoftFail);
    CURL* handle = MakeHandle(server.Port());
    // Only the name comparison is dropped; libcurl still verifies the chain, as it does by
    // default.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    ASSERT_EQ(check.Install(handle), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(handle), CURLE_SSL_CONNECT_ERROR);
    curl_easy_cleanup(handle);
    ASSERT_TRUE(server.WaitConnections(1));
    EXPECT_TRUE(check.Rejected());
    EXPECT_EQ(check.Reason(), "Certificate chain is not trusted - A host name mismatch has occurred.");
    EXPECT_EQ(server.Received(), "");
    // The verdict and its reason outlast the handle and stay set until Reset.
    check.Reset();
    EXPECT_FALSE(check.Rejected());
    EXPECT_EQ(check.Reason(), "");
}

TEST_P(HandshakeCertCheckTest, EveryNewConnectionIsChecked) {
    // The first connection passes (no CRL knows the server is revoked); then the CRL is known,
    // and the second connection of the same handle must not resume its way past the check.
    TrustSettings::setCurrent(m_pki.settingsWithoutCrls());
    LoopbackTlsServer server(m_pki.certificateFile(TestLeaf::kRevoked), m_pki.keyFile(TestLeaf::kRevoked));
    HandshakeCertCheck check(SslRevocationCheckMode::SoftFail);
    CURL* handle = MakeHandle(server.Port());
    // Closes the connection after the first transfer, so the second has to make a new handshake;
    // on a kept connection there would be none to check.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    ASSERT_EQ(check.Install(handle), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
    ASSERT_TRUE(server.WaitConnections(1));
    EXPECT_FALSE(check.Rejected());

    // Changed between two transfers of one installed check, so the check must use the settings
    // current at each handshake.
    TrustSettings::setCurrent(m_pki.settings());
    EXPECT_EQ(curl_easy_perform(handle), CURLE_SSL_CONNECT_ERROR);
    curl_easy_cleanup(handle);
    ASSERT_TRUE(server.WaitConnections(2));
    EXPECT_TRUE(check.Rejected());
    // Two connections ended but one handshake succeeded, so the second was refused during its
    // handshake.
    EXPECT_EQ(server.Handshakes(), 1);
}

// Minimum and maximum are the same version in each value, so a run cannot negotiate the other one.
INSTANTIATE_TEST_SUITE_P(TlsVersions, HandshakeCertCheckTest,
                         ::testing::Values(long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2},
                                           long{CURL_SSLVERSION_TLSv1_3} | long{CURL_SSLVERSION_MAX_TLSv1_3}),
                         [](const auto& info) { return info.index == 0 ? "Tls12" : "Tls13"; });

}  // namespace
}  // namespace telemetry
