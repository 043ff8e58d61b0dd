#pragma once
// Test support of the libcurl session's tests: a test PKI in a temporary folder trusted by this
// process for the test's length, HTTPS server identities made from it, a one-shot waiter for a
// response callback, and a transfer task performed directly on its easy handle.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/security/TrustSettings.h"
#include "platform/security/testing/TestPki.h"
#include "src/lib/httpLib/HttpResponse.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/httpLib/testing/TlsServerContext.h"
#include "testing/TempFolder.h"

namespace telemetry::testing {

using platform::security::testing::TestLeaf;

class HttpFixture : public ::testing::Test {
protected:
    HttpFixture();
    ~HttpFixture() override;

    TlsServerIdentity Identity(TestLeaf leaf = TestLeaf::kLocalhost, std::string stapledOcsp = {}) const;
    // A request of that URL with short time-outs, as every test wants.
    static std::shared_ptr<HttpRequest> Request(std::string url, HttpMethod method = HttpMethod::Get);
    // The task made, configured and performed on its own handle, and its response.
    static std::shared_ptr<HttpResponse> PerformDirect(std::shared_ptr<HttpRequest> request);

    zv::testing::TempFolder m_folder;
    platform::security::testing::TestPki m_pki;

private:
    platform::security::TrustSettings m_savedTrust;
};

// Collects the responses of callbacks; Wait blocks until the n-th arrived.
class ResponseWaiter {
public:
    HttpSession::ResponseCallback Callback();
    // The n-th response (1 = first), or null when it did not come in time.
    std::shared_ptr<HttpResponse> Wait(std::size_t n = 1);
    std::size_t Count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::shared_ptr<HttpResponse>> m_responses;
};

}  // namespace telemetry::testing
