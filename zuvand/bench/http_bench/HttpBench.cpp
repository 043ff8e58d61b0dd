// GETs over kept-alive HTTPS connections to a loopback server: through HttpSession (its event
// loop thread, a transfer task per request, the callback on the default executor) against curl
// multi driven directly on this thread, one request at a time and 16 at once. Sequentially the
// session pays two thread hand-offs per request (caller to loop, loop to the default executor)
// that bare libcurl does not; 16 at once share the loop's wake-ups, goal 1.2x. The session keeps
// at most 10 connections, so 16 at once are also set against bare multi held to 10. Every case
// opens its connections before it times, and counts the context switches per GET of the whole
// process (the server's threads too): the hand-offs, which load distorts less than the times.
// The round trip through the default executor, which every response takes, is timed alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/security/TrustSettings.h"
#include "platform/security/testing/TestPki.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "testing/ContextSwitches.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

namespace {

using platform::security::testing::TestLeaf;

// One server and one authority for the whole program.
struct Loopback {
    Loopback()
        : pki(platform::security::testing::TestPki::create(folder.path())),
          server({pki.certificateFile(TestLeaf::kLocalhost), pki.keyFile(TestLeaf::kLocalhost), {}}) {
        platform::security::TrustSettings::setCurrent(pki.settings());
    }
    zv::bench::ScratchFolder folder{"http-bench"};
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
    const auto trust = platform::security::TrustSettings::current();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, trust.anchorFile.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

// Every transfer added to `multi` driven to its end on this thread.
void DriveAll(CURLM* multi) {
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
}

// One transfer of `easy` through `multi` on this thread.
void Drive(CURLM* multi, CURL* easy) {
    curl_multi_add_handle(multi, easy);
    DriveAll(multi);
    curl_multi_remove_handle(multi, easy);
}

constexpr int kConcurrentGets = 16;

// Every thread of this process, the server's included, so both sides of a pair count the same
// server work: what the session adds are its hand-offs.
void ReportSwitches(benchmark::State& state, int64_t before, int64_t gets) {
    state.counters["switches_per_get"] =
        static_cast<double>(processContextSwitches() - before) / static_cast<double>(gets);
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
    const auto get = [&] {
        CURL* easy = curl_easy_init();
        std::string body;
        Configure(easy, url, body);
        Drive(multi, easy);
        benchmark::DoNotOptimize(body);
        curl_easy_cleanup(easy);
    };
    get();  // the handshake
    const int64_t switches = processContextSwitches();
    for (auto _ : state)
        get();
    ReportSwitches(state, switches, state.iterations());
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlMultiNewHandle)->UseRealTime();

// 16 GETs at once on new easy handles, driven to their end on this thread.
void ConcurrentRound(CURLM* multi, const std::string& url) {
    std::vector<CURL*> easies(kConcurrentGets);
    std::vector<std::string> bodies(kConcurrentGets);
    for (int i = 0; i < kConcurrentGets; ++i) {
        easies[i] = curl_easy_init();
        Configure(easies[i], url, bodies[i]);
        curl_multi_add_handle(multi, easies[i]);
    }
    DriveAll(multi);
    for (CURL* easy : easies) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    benchmark::DoNotOptimize(bodies);
}

// 16 GETs at once, each on a new easy handle as the session makes them, over the connections the
// multi handle keeps from one round to the next. Argument 0: libcurl's own limits (a connection
// per GET); 10: at most 10 connections, kept and to one host, as the session has them.
void BM_BareCurlMultiConcurrent(benchmark::State& state) {
    const std::string url = Shared().server.Url("/bench");
    CURLM* multi = curl_multi_init();
    if (const long connections = static_cast<long>(state.range(0)); connections > 0) {
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, connections);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    }
    const int connectionsBefore = Shared().server.Connections();
    // The handshakes of the first round are not what the case times.
    ConcurrentRound(multi, url);
    const int64_t switches = processContextSwitches();
    for (auto _ : state)
        ConcurrentRound(multi, url);
    ReportSwitches(state, switches, state.iterations() * kConcurrentGets);
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations() * kConcurrentGets);
    state.counters["connections"] = Shared().server.Connections() - connectionsBefore;
}
BENCHMARK(BM_BareCurlMultiConcurrent)->Arg(0)->Arg(10)->UseRealTime();

// The floor of the session's contract: bare multi on a thread of its own, handed the 16 new
// handles through a mutex and a wake-up, its completions handed to the default executor once per
// pass. What the session costs beyond this is its own.
void BM_BareCurlMultiOnItsThread(benchmark::State& state) {
    const std::string url = Shared().server.Url("/bench");
    CURLM* multi = curl_multi_init();
    // Its default cache shrinks with the handles it holds, and they all go after each round.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kConcurrentGets));
    std::mutex mutex;
    std::vector<CURL*> handedOver;
    std::atomic<bool> stop{false};
    std::counting_semaphore<kConcurrentGets> done(0);
    auto answer = sarvik::task::CreateWorkTask<void(int)>(telemetry::TlmTask::GetExecutor(),
                                                          [&done](int count) { done.release(count); });
    std::thread loop([&] {
        while (!stop.load()) {
            {
                std::lock_guard lock(mutex);
                for (CURL* easy : handedOver)
                    curl_multi_add_handle(multi, easy);
                handedOver.clear();
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            int finished = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                curl_multi_remove_handle(multi, message->easy_handle);
                curl_easy_cleanup(message->easy_handle);
                ++finished;
            }
            if (finished > 0)
                answer.Submit(finished);
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    });
    std::vector<std::string> bodies(kConcurrentGets);
    const auto round = [&] {
        for (int i = 0; i < kConcurrentGets; ++i) {
            CURL* easy = curl_easy_init();
            bodies[i].clear();
            Configure(easy, url, bodies[i]);
            {
                std::lock_guard lock(mutex);
                handedOver.push_back(easy);
            }
            curl_multi_wakeup(multi);
        }
        for (int i = 0; i < kConcurrentGets; ++i)
            done.acquire();
    };
    round();  // the handshakes
    const int64_t switches = processContextSwitches();
    for (auto _ : state)
        round();
    ReportSwitches(state, switches, state.iterations() * kConcurrentGets);
    stop.store(true);
    curl_multi_wakeup(multi);
    loop.join();
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations() * kConcurrentGets);
}
BENCHMARK(BM_BareCurlMultiOnItsThread)->UseRealTime();

std::shared_ptr<telemetry::HttpSession> MakeSession(bool softFail) {
    auto settings = sarvik::config::CreateMemoryStorage(
        {{sarvik::config::Key("HttpLib/LibcurlReadSystemProxy", '/'), sarvik::config::Value(false)},
         {sarvik::config::Key("HttpLib/SslRevocationCheckMode", '/'),
          sarvik::config::Value(softFail ? "soft-fail" : "off")}},
        "Settings", {});
    return telemetry::HttpSession::MakeSession(nullptr, settings, telemetry::HttpSessionType::Default);
}

// `perRound` GETs handed to the session at once, then waited for, round after round.
void RunSessionGets(benchmark::State& state, int perRound) {
    const std::string url = Shared().server.Url("/bench");
    auto session = MakeSession(state.range(0) != 0);
    const int connectionsBefore = Shared().server.Connections();
    std::counting_semaphore<kConcurrentGets> done(0);
    std::atomic<int> failures{0};
    const auto onResponse = [&](std::shared_ptr<telemetry::HttpResponse> response) {
        if (response->statusCode != 200)
            failures.fetch_add(1);
        done.release();
    };
    const auto round = [&] {
        for (int i = 0; i < perRound; ++i)
            session->PerformRequest(std::make_shared<telemetry::HttpRequest>(url), onResponse);
        for (int i = 0; i < perRound; ++i)
            done.acquire();
    };
    // As on the bare side, the connections' handshakes (and their chain checks) come first.
    round();
    const int64_t switches = processContextSwitches();
    for (auto _ : state) {
        round();
        if (failures.load() != 0) {
            state.SkipWithError("a GET did not answer 200");
            break;
        }
    }
    ReportSwitches(state, switches, state.iterations() * perRound);
    state.SetItemsProcessed(state.iterations() * perRound);
    state.counters["connections"] = Shared().server.Connections() - connectionsBefore;
}

void BM_HttpSession(benchmark::State& state) {
    RunSessionGets(state, 1);
}
// 0: revocation checking off; 1: soft-fail, the default (the chain is checked once per connection).
BENCHMARK(BM_HttpSession)->Arg(0)->Arg(1)->UseRealTime();

void BM_HttpSessionConcurrent(benchmark::State& state) {
    RunSessionGets(state, kConcurrentGets);
}
BENCHMARK(BM_HttpSessionConcurrent)->Arg(0)->Arg(1)->UseRealTime();

// What every response pays on its way back, whatever the transfer: one function handed to the
// default executor and the caller woken from there.
void BM_DefaultExecutorRoundTrip(benchmark::State& state) {
    std::binary_semaphore done(0);
    auto task = sarvik::task::CreateWorkTask<void()>(telemetry::TlmTask::GetExecutor(), [&done] { done.release(); });
    for (auto _ : state) {
        task.Submit();
        done.acquire();
    }
}
BENCHMARK(BM_DefaultExecutorRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::RunPaired(
        argc, argv,
        {{"16 GETs at once, revocation off / bare multi", "BM_HttpSessionConcurrent/0/real_time",
          "BM_BareCurlMultiConcurrent/0/real_time", zv::bench::AtMost(1.2)},
         {"16 GETs at once, soft-fail / bare multi", "BM_HttpSessionConcurrent/1/real_time",
          "BM_BareCurlMultiConcurrent/0/real_time", zv::bench::AtMost(1.2)},
         {"16 GETs at once, revocation off / bare multi, 10 connections", "BM_HttpSessionConcurrent/0/real_time",
          "BM_BareCurlMultiConcurrent/10/real_time"},
         {"16 GETs at once, revocation off / bare multi on its own thread", "BM_HttpSessionConcurrent/0/real_time",
          "BM_BareCurlMultiOnItsThread/real_time"},
         {"one GET, revocation off / bare multi, new handle", "BM_HttpSession/0/real_time",
          "BM_BareCurlMultiNewHandle/real_time"},
         {"one GET, soft-fail / bare multi, new handle", "BM_HttpSession/1/real_time",
          "BM_BareCurlMultiNewHandle/real_time"},
         {"bare multi, new handle / reused handle", "BM_BareCurlMultiNewHandle/real_time",
          "BM_BareCurlMultiReusedHandle/real_time"}});
}
