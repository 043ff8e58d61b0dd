// GETs over one kept-alive HTTPS connection to a loopback server: through HttpSession (its event
// loop thread, a transfer task per request, the callback on the default executor) against curl
// multi driven directly on this thread, with one reused easy handle and with a new easy handle
// per request as the session makes. Goal: the session within 1.2x of bare libcurl. The round trip
// through the default executor, which every response takes, is timed alone for comparison.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "bench/pairing/PairedRuns.h"
#include "platform/security/TrustSettings.h"
#include "platform/security/testing/TestPki.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "testing/TempFolder.h"

namespace {

using platform::security::testing::TestLeaf;

// One server and one authority for the whole program.
struct Loopback {
    Loopback()
        : pki(platform::security::testing::TestPki::Create(folder.path())),
          server({pki.CertificateFile(TestLeaf::kLocalhost), pki.KeyFile(TestLeaf::kLocalhost), {}}) {
        platform::security::TrustSettings::SetCurrent(pki.Settings());
    }
    zv::testing::TempFolder folder;
    platform::security::testing::TestPki pki;
    telemetry::testing::HttpTestServer server;
};

Loopback& Shared() {
    static Loopback loopback;
    return loopback;
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

void Configure(CURL* easy, const std::string& url, std::string& body) {
    const auto trust = platform::security::TrustSettings::Current();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, trust.anchorFile.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

// One transfer of `easy` through `multi` on this thread.
void Drive(CURLM* multi, CURL* easy) {
    curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        if (running > 0)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK)
            throw std::runtime_error(curl_easy_strerror(message->data.result));
    curl_multi_remove_handle(multi, easy);
}

void BM_BareCurlMultiReusedHandle(benchmark::State& state) {
    const std::string url = Shared().server.Url("/bench");
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    std::string body;
    Configure(easy, url, body);
    for (auto _ : state) {
        body.clear();
        Drive(multi, easy);
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlMultiReusedHandle)->UseRealTime();

void BM_BareCurlMultiNewHandle(benchmark::State& state) {
    const std::string url = Shared().server.Url("/bench");
    CURLM* multi = curl_multi_init();
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        std::string body;
        Configure(easy, url, body);
        Drive(multi, easy);
        benchmark::DoNotOptimize(body);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlMultiNewHandle)->UseRealTime();

void BM_HttpSession(benchmark::State& state) {
    const std::string url = Shared().server.Url("/bench");
    auto settings = sarvik::config::CreateMemoryStorage(
        {{sarvik::config::Key("HttpLib/LibcurlReadSystemProxy", '/'), sarvik::config::Value(false)},
         {sarvik::config::Key("HttpLib/SslRevocationCheckMode", '/'),
          sarvik::config::Value(state.range(0) != 0 ? "soft-fail" : "off")}},
        "Settings", {});
    auto session = telemetry::HttpSession::MakeSession(nullptr, settings, telemetry::HttpSessionType::Default);
    const int connectionsBefore = Shared().server.Connections();
    for (auto _ : state) {
        std::promise<std::shared_ptr<telemetry::HttpResponse>> done;
        auto future = done.get_future();
        session->PerformRequest(std::make_shared<telemetry::HttpRequest>(url),
                                [&done](std::shared_ptr<telemetry::HttpResponse> r) { done.set_value(std::move(r)); });
        auto response = future.get();
        if (response->statusCode != 200) {
            state.SkipWithError(response->error.message.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = Shared().server.Connections() - connectionsBefore;
}
// 0: revocation checking off; 1: soft-fail, the default (the chain is checked once per connection).
BENCHMARK(BM_HttpSession)->Arg(0)->Arg(1)->UseRealTime();

// What every response pays on its way back, whatever the transfer: one function handed to the
// default executor and the caller woken from there.
void BM_DefaultExecutorRoundTrip(benchmark::State& state) {
    auto task = sarvik::task::CreateWorkTask<void(std::promise<void>*)>(
        telemetry::TlmTask::GetExecutor(), [](std::promise<void>* done) { done->set_value(); });
    for (auto _ : state) {
        std::promise<void> done;
        auto future = done.get_future();
        task.Submit(&done);
        future.get();
    }
}
BENCHMARK(BM_DefaultExecutorRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::RunPaired(
        argc, argv,
        {{"session GET, revocation off / bare multi, new handle", "BM_HttpSession/0/real_time",
          "BM_BareCurlMultiNewHandle/real_time", zv::bench::AtMost(1.2)},
         {"session GET, soft-fail / bare multi, new handle", "BM_HttpSession/1/real_time",
          "BM_BareCurlMultiNewHandle/real_time", zv::bench::AtMost(1.2)},
         {"bare multi, new handle / reused handle", "BM_BareCurlMultiNewHandle/real_time",
          "BM_BareCurlMultiReusedHandle/real_time"}});
}
