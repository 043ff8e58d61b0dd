/*
 * Swaps the process's trust settings for those of a test PKI while a fixture lives, and lets tests
 * run a transfer either blocking or through a callback. The constructor saves the old settings
 * before replacing them and the destructor puts them back.
 */
#include "SessionFixture.h"

#include "src/lib/httpLib/libcurl/HttpTaskLibcurl.h"
#include "testing/Eventually.h"

namespace telemetry::testing {

HttpFixture::HttpFixture()
    : m_pki(platform::security::testing::TestPki::create(m_folder.path())),
      m_savedTrust(platform::security::TrustSettings::current()) {
    platform::security::TrustSettings::setCurrent(m_pki.settings());
}

HttpFixture::~HttpFixture() {
    platform::security::TrustSettings::setCurrent(m_savedTrust);
}

TlsServerIdentity HttpFixture::Identity(TestLeaf leaf, std::string stapledOcsp) const {
    return {m_pki.certificateFile(leaf), m_pki.keyFile(leaf), std::move(stapledOcsp)};
}

std::shared_ptr<HttpRequest> HttpFixture::Request(std::string url, HttpMethod method) {
    auto request = std::make_shared<HttpRequest>(std::move(url), method);
    // Both limits equal the patience of ResponseWaiter::Wait.
    request->SetTimeoutMs(static_cast<uint32_t>(zv::testing::kPatience.count()));
    request->SetConnectTimeoutMs(static_cast<uint32_t>(zv::testing::kPatience.count()));
    return request;
}

std::shared_ptr<HttpResponse> HttpFixture::PerformDirect(std::shared_ptr<HttpRequest> request) {
    HttpTaskLibcurl task(std::move(request), 1, {});
    // Blocks the calling thread until the transfer ends; no session takes part.
    const CURLcode code = curl_easy_perform(task.Handle()->Get());
    return task.GetTaskResult(code);
}

HttpSession::ResponseCallback ResponseWaiter::Callback() {
    // Captures this, so the waiter must outlive every callback it hands out.
    return [this](std::shared_ptr<HttpResponse> response) {
        std::lock_guard lock(m_mutex);
        m_responses.push_back(std::move(response));
        m_arrived.notify_all();
    };
}

std::shared_ptr<HttpResponse> ResponseWaiter::Wait(std::size_t n) {
    std::unique_lock lock(m_mutex);
    // The predicate also covers responses that came before the call. n counts from 1 and must not
    // be 0: n = 2 waits for two responses and returns m_responses[1].
    if (!m_arrived.wait_for(lock, zv::testing::kPatience, [&] { return m_responses.size() >= n; }))
        return nullptr;
    return m_responses[n - 1];
}

std::size_t ResponseWaiter::Count() const {
    std::lock_guard lock(m_mutex);
    return m_responses.size();
}

}  // namespace telemetry::testing
