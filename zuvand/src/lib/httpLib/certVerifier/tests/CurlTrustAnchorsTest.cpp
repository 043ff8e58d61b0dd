/*
 * Runs real HTTPS transfers against one loopback server, changing the current TrustSettings before
 * each. CurlTrustAnchors::Apply has to run on every handle after the settings change and before
 * the transfer, since the expected result depends on the anchors it installs. The settings found
 * at the start are put back at the end, as other tests read the same current value.
 */
#include "src/lib/httpLib/certVerifier/CurlTrustAnchors.h"

#include <gtest/gtest.h>

#include <string>

#include "LoopbackTlsServer.h"
#include "platform/security/testing/TestPki.h"
#include "testing/TempFolder.h"

namespace {

using platform::security::TrustSettings;
using platform::security::testing::TestLeaf;
using platform::security::testing::TestPki;

TEST(CurlTrustAnchorsTest, LibcurlTrustsExactlyTheSettingsAnchors) {
    zv::testing::TempFolder folder;
    const auto pki = TestPki::Create(folder.path());
    const auto saved = TrustSettings::Current();
    telemetry::testing::LoopbackTlsServer server(pki.CertificateFile(TestLeaf::kLocalhost),
                                                 pki.KeyFile(TestLeaf::kLocalhost));
    const struct {
        const char* name;
        TrustSettings settings;
        CURLcode expected;
    } cases[] = {
        {"the test authority", pki.Settings(), CURLE_OK},
        {"the system store", TrustSettings::System(), CURLE_PEER_FAILED_VERIFICATION},
        {"no anchors at all", TrustSettings{}, CURLE_PEER_FAILED_VERIFICATION},
    };
    int connections = 0;
    for (const auto& item : cases) {
        TrustSettings::SetCurrent(item.settings);
        // A new handle for each case, so no connection kept from the accepted case can serve a
        // refused one.
        CURL* handle = curl_easy_init();
        const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        ASSERT_EQ(CurlTrustAnchors::Apply(handle), CURLE_OK);
        EXPECT_EQ(curl_easy_perform(handle), item.expected) << item.name;
        curl_easy_cleanup(handle);
        // The server's count is a running total, so the three cases wait for 1, 2 and 3.
        ASSERT_TRUE(server.WaitConnections(++connections)) << item.name;
    }
    TrustSettings::SetCurrent(saved);
}

}  // namespace
