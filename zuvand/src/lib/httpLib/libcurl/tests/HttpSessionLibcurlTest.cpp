// The libcurl session against loopback servers: its event loop, task identifiers, cancellation,
// destruction, options and proxies.
#include "src/lib/httpLib/libcurl/HttpSessionLibcurl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <vector>

#include "SessionFixture.h"
#include "sarvik/config/MemoryStorage.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/httpLib/certVerifier/HandshakeCertCheck.h"
#include "src/lib/httpLib/testing/HttpTestProxy.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/Eventually.h"
#include "testing/TestName.h"

namespace telemetry::testing {
namespace {

using sarvik::config::Key;
using sarvik::config::Value;
using sarvik::log::Level;

// The sessions made here take their options from a storage in memory. A plain MakeSession() gets a
// storage of its own, as the default argument is evaluated anew at each call. A test that changes
// options later keeps the storage pointer and passes it in.
class HttpSessionLibcurlTest : public HttpFixture {
protected:
    // The index of the last line holding the text, -1 when none does.
    static long LastLine(const LogCapture& log, std::string_view text) {
        const auto lines = log.Lines();
        // The index is signed so that the loop can end below zero: an empty log starts at -1,
        // skips the loop and gives -1.
        for (long n = static_cast<long>(lines.size()) - 1; n >= 0; --n)
            if (lines[static_cast<std::size_t>(n)].text.find(text) != std::string::npos)
                return n;
        return -1;
    }
    static std::size_t Count(const LogCapture& log, std::string_view text) {
        std::size_t count = 0;
        for (const auto& line : log.Lines())
            count += line.text.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    // Settings that keep the machine's proxy settings out of the test.
    static std::shared_ptr<sarvik::config::MemoryStorage> Settings(const char* revocationMode = "soft-fail") {
        return sarvik::config::CreateMemoryStorage(
            {{Key("HttpLib/LibcurlReadSystemProxy", '/'), Value(false)},
             {Key("HttpLib/SslRevocationCheckMode", '/'), Value(revocationMode)}},
            "Settings", {});
    }
    // Passing nullptr differs from passing nothing: it makes a session without a storage, which
    // WithoutSettingsTheDefaultsHold relies on.
    static std::shared_ptr<HttpSession> MakeSession(std::shared_ptr<sarvik::config::Storage> settings = Settings()) {
        return HttpSession::MakeSession(nullptr, std::move(settings), HttpSessionType::Default);
    }
};

// The response comes through the waiter's callback, while the target is read from what the server
// received, so the path is checked at the far end too.
TEST_F(HttpSessionLibcurlTest, GetCompletesOnTheDefaultExecutor) {
    HttpTestServer server(Identity());
    auto session = MakeSession();
    ResponseWaiter waiter;
    auto token = session->PerformRequest(Request(server.Url("/hello")), waiter.Callback());
    auto response = waiter.Wait();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->primaryIp, "127.0.0.1");
    EXPECT_EQ(server.Requests().at(0).target, "/hello");
    EXPECT_EQ(token->TaskId(), 1);
}

// The second request starts after the first has its response, so the first connection is idle and
// can be taken again: two requests, one connection.
TEST_F(HttpSessionLibcurlTest, TaskIdentifiersCountFromOneAndConnectionsAreKept) {
    HttpTestServer server(Identity());
    auto session = MakeSession();
    ResponseWaiter waiter;
    auto first = session->PerformRequest(Request(server.Url()), waiter.Callback());
    ASSERT_TRUE(waiter.Wait(1));
    auto second = session->PerformRequest(Request(server.Url()), waiter.Callback());
    ASSERT_TRUE(waiter.Wait(2));
    EXPECT_EQ(first->TaskId(), 1);
    EXPECT_EQ(second->TaskId(), 2);
    EXPECT_EQ(server.Connections(), 1);
}

// The second transfer makes no handshake, so its dates have to come from the kept connection.
TEST_F(HttpSessionLibcurlTest, AKeptConnectionReportsItsCertificateDates) {
    HttpTestServer server(Identity());
    auto session = MakeSession();
    ResponseWaiter waiter;
    for (std::size_t n = 1; n <= 2; ++n) {
        session->PerformRequest(Request(server.Url()), waiter.Callback());
        ASSERT_TRUE(waiter.Wait(n));
    }
    // With a second connection the dates could come from a handshake of its own, and the
    // comparison would show nothing.
    ASSERT_EQ(server.Connections(), 1);
    const HttpsCertInfo& first = waiter.Wait(1)->certInfo;
    const HttpsCertInfo& second = waiter.Wait(2)->certInfo;
    // Rules out that both are equal because neither was filled in.
    EXPECT_NE(first.validFrom, std::chrono::system_clock::time_point{});
    EXPECT_EQ(second.validFrom, first.validFrom);
    EXPECT_EQ(second.expiresAt, first.expiresAt);
}

// Two bursts of 16 make 32 requests. The second burst starts once the first is fully answered, so
// it finds those connections idle.
TEST_F(HttpSessionLibcurlTest, RequestsAtOnceToOneHostShareTheConnectionsTheCacheKeeps) {
    HttpTestServer server(Identity());
    auto session = MakeSession();
    ResponseWaiter waiter;
    constexpr std::size_t kAtOnce = 16;
    for (std::size_t round = 1; round <= 2; ++round) {
        for (std::size_t n = 0; n < kAtOnce; ++n)
            session->PerformRequest(Request(server.Url()), waiter.Callback());
        ASSERT_TRUE(waiter.Wait(round * kAtOnce));
    }
    for (std::size_t n = 1; n <= 2 * kAtOnce; ++n)
        EXPECT_EQ(waiter.Wait(n)->statusCode, 200) << waiter.Wait(n)->error.message;
    // Connections past the cache's ten would be closed again, and opened anew in the next burst.
    EXPECT_LE(server.Connections(), 10);
}

// A metrics request gives up body and headers but keeps status and timings. Its connection is not
// used again: two requests in a row open two connections, where ordinary ones share one.
TEST_F(HttpSessionLibcurlTest, OnlyMetricsDiscardsTheBodyOnFreshConnections) {
    HttpTestServer server(Identity());
    auto session = MakeSession();
    ResponseWaiter waiter;
    for (std::size_t n = 1; n <= 2; ++n) {
        auto request = Request(server.Url());
        request->SetOnlyMetrics(true);
        session->PerformRequest(request, waiter.Callback());
        auto response = waiter.Wait(n);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode, 200);
        EXPECT_EQ(response->body, "");
        EXPECT_TRUE(response->headers.empty());
        EXPECT_GT(response->metrics.totalMs, 0);
    }
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.Connections(), 2);
}

// The server takes the request and never answers, so the transfer stays open until it is
// cancelled. Waiting for the server's count first makes sure a running transfer is cancelled, not
// one still queued.
TEST_F(HttpSessionLibcurlTest, CancellingARunningTransfer) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) { return ScriptedHttpReply::Silent(); });
    auto session = MakeSession();
    ResponseWaiter waiter;
    auto token = session->PerformRequest(Request(server.Url()), waiter.Callback());
    ASSERT_TRUE(zv::testing::Eventually([&] { return server.RequestCount() == 1; }));
    token->Cancel();
    // A second cancel must add no response. An extra one arriving before the later request's
    // answer would be taken as the second response and fail the status check at the end.
    token->Cancel();
    auto response = waiter.Wait();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error.kind, HttpErrorKind::Cancelled);
    // libcurl's own codes are not negative, so -1 cannot be mistaken for a failed transfer.
    EXPECT_EQ(response->error.resultCode, -1);
    EXPECT_EQ(response->error.message, "Request cancelled");
    EXPECT_TRUE(token->IsCancelled());
    // Still one callback, and the session goes on serving.
    HttpTestServer other(Identity());
    session->PerformRequest(Request(other.Url()), waiter.Callback());
    ASSERT_TRUE(waiter.Wait(2));
    EXPECT_EQ(waiter.Wait(2)->statusCode, 200);
}

// The event loop sleeps in its poll while the stalled transfer has nothing to do, and a new
// request has to wake it. If it did not, the fast request would lie there until a time-out an hour
// away (3600 * 1000 ms), and the waiter would give up first.
TEST_F(HttpSessionLibcurlTest, RequestsMadeWhileAnotherTransferWaitsStartAtOnce) {
    HttpTestServer silent(Identity(), [](const ReceivedHttpRequest&) { return ScriptedHttpReply::Silent(); });
    HttpTestServer fast(Identity());
    ResponseWaiter waiter;  // before the session: the stalled transfer's cancel is reported to it
    auto session = MakeSession();
    // Once libcurl's own short timers of this transfer have run out (a fraction of a second after
    // its request left), its poll sleeps until the transfer's time-outs, far beyond every wait here.
    auto stalled = Request(silent.Url("/stalled", "127.0.0.1"));
    stalled->SetTimeoutMs(3600 * 1000);
    stalled->SetConnectTimeoutMs(3600 * 1000);
    session->PerformRequest(stalled, waiter.Callback());
    ASSERT_TRUE(zv::testing::Eventually([&] { return silent.RequestCount() == 1; }));
    // Requests one after another, for longer than those timers run: each must start at once.
    const auto until = std::chrono::steady_clock::now() + zv::testing::Scaled(std::chrono::milliseconds(500));
    // The stalled request gives no response yet, so the n-th response belongs to the n-th fast
    // request; the URL check below confirms it.
    std::size_t answered = 0;
    do {
        session->PerformRequest(Request(fast.Url("/fast")), waiter.Callback());
        auto response = waiter.Wait(++answered);
        ASSERT_TRUE(response) << "request " << answered;
        EXPECT_EQ(response->statusCode, 200) << response->error.message;
        EXPECT_EQ(response->request->Url(), fast.Url("/fast"));
    } while (std::chrono::steady_clock::now() < until);
    // Destroying the session cancels the stalled transfer, whose response comes after all the fast
    // ones: after 40 answers it is number 41.
    session.reset();
    ASSERT_TRUE(waiter.Wait(answered + 1));
    EXPECT_EQ(waiter.Wait(answered + 1)->error.kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(silent.RequestCount(), 1u);
}

// No task was made here, so 42 names none. The log is read right after the call, so CancelTask has
// to write its line before it returns.
TEST_F(HttpSessionLibcurlTest, CancellingAnUnknownTaskOnlyLogs) {
    LogCapture log(HttpLibDiag());
    auto session = MakeSession();
    session->CancelTask(42);
    EXPECT_TRUE(log.Contains(Level::Debug, "Task not found: 42"));
}

// The server never answers, so the response can only come from the session's destruction at the
// end of the inner block. The waiter stands outside that block to be there for it.
TEST_F(HttpSessionLibcurlTest, DestroyingTheSessionCancelsItsRunningTransfer) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) { return ScriptedHttpReply::Silent(); });
    ResponseWaiter waiter;
    {
        auto session = MakeSession();
        session->PerformRequest(Request(server.Url()), waiter.Callback());
        ASSERT_TRUE(zv::testing::Eventually([&] { return server.RequestCount() == 1; }));
    }
    auto response = waiter.Wait();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error.kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(response->error.message, "Request cancelled");
    EXPECT_EQ(waiter.Count(), 1u);
}

// Both requests have reached the server before the cancel, so one call has to end two running
// transfers. Their reports may come in either order, as both carry the same message.
TEST_F(HttpSessionLibcurlTest, CancelAllTasksCancelsEveryTask) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) { return ScriptedHttpReply::Silent(); });
    auto session = MakeSession();
    ResponseWaiter waiter;
    session->PerformRequest(Request(server.Url("/a")), waiter.Callback());
    session->PerformRequest(Request(server.Url("/b")), waiter.Callback());
    ASSERT_TRUE(zv::testing::Eventually([&] { return server.RequestCount() == 2; }));
    session->CancelAllTasks();
    ASSERT_TRUE(waiter.Wait(2));
    for (std::size_t n = 1; n <= 2; ++n)
        EXPECT_EQ(waiter.Wait(n)->error.message, "Request cancelled");
}

TEST_F(HttpSessionLibcurlTest, SessionsShareOneGlobalInitialisation) {
    // The count is shared by the whole process. A session left over from another test would have
    // initialised libcurl already, and the log line counted below would be missing.
    ASSERT_EQ(HttpSessionLibcurl::ActiveSessions(), 0u);
    LogCapture log(HttpLibDiag());
    auto first = MakeSession();
    auto second = MakeSession();
    EXPECT_EQ(HttpSessionLibcurl::ActiveSessions(), 2u);
    EXPECT_EQ(Count(log, "curl_global_init"), 1u);
    first.reset();
    EXPECT_EQ(HttpSessionLibcurl::ActiveSessions(), 1u);
    second.reset();
    EXPECT_EQ(HttpSessionLibcurl::ActiveSessions(), 0u);
}

// The session is to be destroyed from inside one of its own response callbacks, which must neither
// hang nor lose the response being delivered.
TEST_F(HttpSessionLibcurlTest, ACallbackMayDropTheLastReferenceToItsSession) {
    ASSERT_EQ(HttpSessionLibcurl::ActiveSessions(), 0u);
    HttpTestServer server(Identity());
    auto session = MakeSession();
    // A shared pointer to the pointer: copies of the callback share one holder, and the lambda,
    // whose captures are const, can still empty it.
    auto owner = std::make_shared<std::shared_ptr<HttpSession>>(session);
    std::weak_ptr<HttpSession> watched = session;
    ResponseWaiter waiter;
    // Starts at 99 so that a callback that never stored a count cannot pass for the expected 0.
    std::atomic<uint64_t> sessionsInCallback{99};
    session->PerformRequest(Request(server.Url()), [owner, &sessionsInCallback, callback = waiter.Callback()](
                                                       std::shared_ptr<HttpResponse> response) {
        // The order matters: the reference is dropped, then the count is taken, and the waiter is
        // told last. The test thread goes on once the waiter is told, and must find the count
        // stored.
        owner->reset();
        sessionsInCallback = HttpSessionLibcurl::ActiveSessions();
        callback(std::move(response));
    });
    session.reset();
    auto response = waiter.Wait();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200) << response->error.message;
    EXPECT_EQ(response->body, "hello");
    EXPECT_TRUE(watched.expired());
    // The session went inside the callback, libcurl's global clean-up with it.
    EXPECT_EQ(sessionsInCallback.load(), 0u);
}

// Four threads with 25 requests each have to give 100 answers. A request that is never started
// leaves its thread without an answer; that thread then stops, and the sum falls short.
TEST_F(HttpSessionLibcurlTest, RequestsFromSeveralThreadsAtOnceAllStart) {
    HttpTestServer server(Identity());
    auto session = MakeSession(Settings("off"));
    constexpr int kThreads = 4;
    constexpr int kRequestsEach = 25;
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            ResponseWaiter waiter;
            // Each waits for its answer before the next, so the loop is found idle, polling and
            // performing in turn.
            for (std::size_t n = 1; n <= kRequestsEach; ++n) {
                session->PerformRequest(Request(server.Url()), waiter.Callback());
                auto response = waiter.Wait(n);
                if (response == nullptr || response->statusCode != 200)
                    return;
                ++answered;
            }
        });
    // The threads use the session, the server and the counter by reference, so they must end
    // before the count is read and those objects go.
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(answered.load(), kThreads * kRequestsEach);
}

// Options are read when the session is made and again when the storage changes, and the mode is
// written into a request as it is performed. That is why each mode is checked on a request of its
// own.
TEST_F(HttpSessionLibcurlTest, OptionsComeFromTheSettingsAndAreReadAgainWhenTheyChange) {
    LogCapture log(HttpLibDiag());
    auto settings = Settings("OFF");
    auto session = MakeSession(settings);
    EXPECT_TRUE(log.Contains(Level::Info, "LibcurlReadSystemProxy in httpLib: false"));
    EXPECT_TRUE(log.Contains(Level::Info, "SslRevocationCheckMode in httpLib: 0"));
    HttpTestServer server(Identity());
    ResponseWaiter waiter;
    auto request = Request(server.Url());
    session->PerformRequest(request, waiter.Callback());
    EXPECT_EQ(request->GetSslRevocationCheckMode(), SslRevocationCheckMode::Off);
    EXPECT_TRUE(log.Contains(Level::Debug, "Performing request without proxy resolution"));
    ASSERT_TRUE(waiter.Wait(1));

    ASSERT_TRUE(settings->WriteValue(Key("HttpLib/SslRevocationCheckMode", '/'), Value("hard-fail")));
    // The session takes up the change some time after the write, so the next request waits for the
    // line that reports mode 2. Without the wait it could still get the old mode.
    ASSERT_TRUE(
        zv::testing::Eventually([&] { return log.Contains(Level::Info, "SslRevocationCheckMode in httpLib: 2"); }));
    auto later = Request(server.Url());
    session->PerformRequest(later, waiter.Callback());
    EXPECT_EQ(later->GetSslRevocationCheckMode(), SslRevocationCheckMode::HardFail);
    ASSERT_TRUE(waiter.Wait(2));
    EXPECT_EQ(waiter.Wait(2)->statusCode, 200);
}

// The request asks for Off and ends up with SoftFail: the session's option overrides the request's
// own, here with the default, as there is no storage to read.
TEST_F(HttpSessionLibcurlTest, WithoutSettingsTheDefaultsHold) {
    LogCapture log(HttpLibDiag());
    auto session = MakeSession(nullptr);
    EXPECT_TRUE(log.Contains(Level::Error, "Cannot create options storage. Provided config is null."));
    auto request = Request("https://localhost:1/");
    request->SetSslRevocationCheckMode(SslRevocationCheckMode::Off);
    ResponseWaiter waiter;
    session->PerformRequest(request, waiter.Callback());
    EXPECT_EQ(request->GetSslRevocationCheckMode(), SslRevocationCheckMode::SoftFail);
    // How the transfer ends is not looked at; waiting for it lets it report while the waiter is
    // still there.
    ASSERT_TRUE(waiter.Wait());
}

// The proxy is used in two ways. For https the client asks it for a tunnel with CONNECT and sends
// the path inside, hidden from the proxy; for plain http it sends the proxy a GET with the whole
// URL.
TEST_F(HttpSessionLibcurlTest, RequestsGoThroughAStaticProxy) {
    HttpTestProxy proxy;
    HttpTestServer secure(Identity());
    HttpTestServer plain;
    auto session = MakeSession();
    session->SetProxyConfig({HttpProxyType::Static, "", proxy.Address()});
    ResponseWaiter waiter;
    session->PerformRequest(Request(secure.Url("/s")), waiter.Callback());
    auto response = waiter.Wait(1);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200) << response->error.message;
    session->PerformRequest(Request(plain.Url("/p", "127.0.0.1")), waiter.Callback());
    response = waiter.Wait(2);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200) << response->error.message;
    const std::vector<std::string> expected{"CONNECT localhost:" + std::to_string(secure.Port()),
                                            "GET " + plain.Url("/p", "127.0.0.1")};
    EXPECT_EQ(proxy.Targets(), expected);
    EXPECT_EQ(secure.Requests().at(0).target, "/s");
    EXPECT_EQ(plain.Requests().at(0).target, "/p");
}

// The script never returns by itself, so the task is still awaiting its proxy when it is
// cancelled, and the cancel has to be reported without waiting for a route.
TEST_F(HttpSessionLibcurlTest, CancellingWhileThePacScriptRunsReportsCancelledAtOnce) {
    LogCapture log(HttpLibDiag());
    HttpTestServer server(Identity());
    const auto script = m_folder.Write("loop.pac", "function FindProxyForURL(url, host) { for (;;) {} }");
    auto session = MakeSession();
    ResponseWaiter waiter;
    // A first transfer, so that the loop is idle, waiting for work, when the second one comes.
    session->PerformRequest(Request(server.Url()), waiter.Callback());
    ASSERT_TRUE(waiter.Wait(1));
    // Compares positions, not mere presence: the idle line has to come after the end of task 1 to
    // show that the loop is waiting again.
    ASSERT_TRUE(zv::testing::Eventually(
        [&] { return LastLine(log, "wait for new request") > LastLine(log, "task 1 finished"); }));
    session->SetProxyConfig({HttpProxyType::Pac, "file://" + script.string(), ""});
    auto token = session->PerformRequest(Request(server.Url()), waiter.Callback());
    EXPECT_TRUE(log.Contains(Level::Debug, "Performing request with proxy resolution"));
    token->Cancel();
    // No other request comes to wake the loop: the cancel itself must.
    auto response = waiter.Wait(2);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error.kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(response->error.message, "Request cancelled");
    // The resolution ends on its own time. It must be over before the counts below mean anything:
    // a late result must neither send the request nor call back a second time.
    ASSERT_TRUE(zv::testing::Eventually([&] { return log.Contains(Level::Debug, "Proxy Resolved"); }));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(waiter.Count(), 2u);
}

// Each case gets its own proxy, script and session, so the targets the proxy saw are those of that
// case alone.
TEST_F(HttpSessionLibcurlTest, PacScriptDecidesTheRoute) {
    HttpTestServer server(Identity());
    using zv::testing::LoopbackFamily;
    struct Case {
        const char* answer;  // what FindProxyForURL does; "@" stands for the proxy's address
        bool proxied;
        LoopbackFamily family = LoopbackFamily::IPv4;
    };
    // The IPv6 rows check that an address of that family survives the way through the script's
    // answer. The last row names two routes, of which the first is taken.
    const Case cases[] = {
        {"return \"PROXY @\";", true},
        {"return \"DIRECT\";", false},
        {"throw 1;", false},  // a failing script goes direct
        {"return \"PROXY @\";", true, LoopbackFamily::IPv6},
        {"return \"HTTPS @; DIRECT\";", true, LoopbackFamily::IPv6},
    };
    for (const auto& c : cases) {
        HttpTestProxy proxy(c.family);
        std::string answer = c.answer;
        // With a proxy at host:4000, the answer "PROXY @" becomes "PROXY host:4000"; an answer
        // without the sign is used as it is.
        if (auto at = answer.find('@'); at != std::string::npos)
            answer.replace(at, 1, proxy.Address());
        const auto script = m_folder.Write("proxy.pac", "function FindProxyForURL(url, host) { " + answer + " }");
        auto session = MakeSession();
        session->SetProxyConfig({HttpProxyType::Pac, "file://" + script.string(), ""});
        ResponseWaiter waiter;
        session->PerformRequest(Request(server.Url()), waiter.Callback());
        auto response = waiter.Wait();
        ASSERT_TRUE(response) << c.answer;
        EXPECT_EQ(response->statusCode, 200) << c.answer << ": " << response->error.message;
        const std::vector<std::string> tunnel{"CONNECT localhost:" + std::to_string(server.Port())};
        EXPECT_EQ(proxy.Targets(), c.proxied ? tunnel : std::vector<std::string>{}) << c.answer;
    }
    EXPECT_EQ(server.RequestCount(), std::size(cases));
}

// The proxy environment variables are this machine's system proxy settings.
class ProxyEnvironment {
public:
    // The last argument makes setenv replace a value already there, so a proxy set on the machine
    // does not take part.
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name : kNames)
            ::setenv(name, proxy.c_str(), 1);
    }
    // Taken away again so that later tests in this process do not go through a proxy that is gone.
    ~ProxyEnvironment() {
        for (const char* name : kNames)
            ::unsetenv(name);
    }

private:
    static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
};

// libcurl reads these variables by itself when a handle has no proxy set, so with the option off
// the session has to keep it from doing so. The environment is the same in both halves; the option
// alone decides.
TEST_F(HttpSessionLibcurlTest, SystemProxySettingsAreUsedOnlyWhenTheOptionSaysSo) {
    HttpTestProxy proxy;
    HttpTestServer server(Identity());
    ProxyEnvironment environment("http://" + proxy.Address());
    LogCapture log(HttpLibDiag());
    ResponseWaiter waiter;
    {
        auto session = MakeSession(Settings());  // LibcurlReadSystemProxy false
        session->PerformRequest(Request(server.Url("/direct")), waiter.Callback());
        ASSERT_TRUE(waiter.Wait(1));
        EXPECT_EQ(waiter.Wait(1)->statusCode, 200) << waiter.Wait(1)->error.message;
        EXPECT_TRUE(proxy.Targets().empty());
    }
    auto settings = Settings();
    ASSERT_TRUE(settings->WriteValue(Key("HttpLib/LibcurlReadSystemProxy", '/'), Value(true)));
    auto session = MakeSession(settings);
    session->PerformRequest(Request(server.Url("/proxied")), waiter.Callback());
    ASSERT_TRUE(waiter.Wait(2));
    EXPECT_EQ(waiter.Wait(2)->statusCode, 200) << waiter.Wait(2)->error.message;
    EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"CONNECT localhost:" + std::to_string(server.Port())});
    EXPECT_TRUE(log.Contains(Level::Debug, "Performing request with system proxy settings"));
    EXPECT_TRUE(log.Contains(Level::Debug, "Clearing system proxy settings from resolver"));
}

// The session runs in soft-fail mode, and a certificate found to be revoked is refused there too.
// The refusal falls inside the handshake, so neither the Authorization field nor the body is sent.
TEST_F(HttpSessionLibcurlTest, RevokedServerFailsWithCode35BeforeTheRequestLeaves) {
    HttpTestServer server(Identity(TestLeaf::kRevoked));
    auto session = MakeSession();
    ResponseWaiter waiter;
    auto request = Request(server.Url("/token"), HttpMethod::Post);
    request->SetHeaderField("Authorization", "secret");
    request->SetBody("payload");
    session->PerformRequest(request, waiter.Callback());
    auto response = waiter.Wait();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
    EXPECT_EQ(response->error.resultCode, CURLE_SSL_CONNECT_ERROR);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(server.ReceivedBytes(), "");
}

// libcurl keeps a connection after the task that made it is freed, and a later transfer's
// renegotiation on it is checked with what the connection kept: the host it was made for, not
// whatever memory the freed task left. The count of the checks kept tells it without relying on
// what freed memory holds; a sanitizer build also sees any read of it.
struct RenegotiationCase {
    const char* name;
    TestLeaf presented;  // what the server's renegotiation presents
    bool trusted;

    // GoogleTest finds this when it prints a parameter; without it the raw bytes of the struct
    // would be shown, pointer included.
    friend void PrintTo(const RenegotiationCase& c, std::ostream* out) { *out << c.name; }
};

// The session fixture already brings the test base class, so the parameter comes from
// WithParamInterface; TestWithParam would bring that base a second time.
class KeptConnectionRenegotiation : public HttpSessionLibcurlTest,
                                    public ::testing::WithParamInterface<RenegotiationCase> {};

// The first request makes the connection with the ordinary identity; the second goes over that
// connection, and the server renegotiates there with the certificate of the case.
TEST_P(KeptConnectionRenegotiation, IsCheckedForTheConnectionsHostAfterTheTaskThatMadeItIsGone) {
    const RenegotiationCase& c = GetParam();
    TlsServerIdentity identity = Identity();
    // TLS 1.3 has no renegotiation, so the connection must not be made with it.
    identity.tls12Only = true;
    identity.renegotiationChain = m_pki.certificateFile(c.presented);
    identity.renegotiationKey = m_pki.keyFile(c.presented);
    HttpTestServer server(identity, [](const ReceivedHttpRequest& request) {
        ScriptedHttpReply reply = ScriptedHttpReply::Ok(request.target);
        // The first request must leave the connection undisturbed, so that its task is gone before
        // the renegotiation comes.
        reply.renegotiate = request.target == "/second";
        return reply;
    });
    LogCapture log(HttpLibDiag());
    // The count is process-wide, so it is compared with its start and not with zero.
    const std::size_t checksBefore = HandshakeCertCheck::ConnectionChecksAlive();
    auto session = MakeSession();  // soft-fail: every handshake is checked
    ResponseWaiter waiter;
    session->PerformRequest(Request(server.Url("/first")), waiter.Callback());
    ASSERT_TRUE(waiter.Wait(1));
    EXPECT_EQ(waiter.Wait(1)->statusCode, 200) << waiter.Wait(1)->error.message;
    // The first task and its easy handle are gone; its connection is kept with its check.
    EXPECT_EQ(HandshakeCertCheck::ConnectionChecksAlive(), checksBefore + 1);
    session->PerformRequest(Request(server.Url("/second")), waiter.Callback());
    auto second = waiter.Wait(2);
    ASSERT_TRUE(second);
    if (c.trusted) {
        EXPECT_EQ(second->statusCode, 200) << second->error.message;
        EXPECT_EQ(second->body, "/second");
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_EQ(server.Renegotiations(), 1);
        // One check at the connection's first handshake and one at the renegotiation.
        EXPECT_EQ(Count(log, "Certificate chain is trusted"), 2u);
        EXPECT_EQ(HandshakeCertCheck::ConnectionChecksAlive(), checksBefore + 1);
    } else {
        // libcurl checks the host only when it connects: each refusal is the kept check's. It
        // tries the request once more on a new connection, whose renegotiation is refused too.
        EXPECT_EQ(second->error.kind, HttpErrorKind::Failed);
        EXPECT_EQ(second->body, "");
        EXPECT_EQ(server.Renegotiations(), 0);
        // Each connection passes its first handshake and fails its renegotiation, so both counts
        // equal the number of connections: two connections give two of each.
        EXPECT_EQ(Count(log, "Certificate chain is trusted"), static_cast<std::size_t>(server.Connections()));
        EXPECT_EQ(Count(log, "Certificate chain is not trusted"), static_cast<std::size_t>(server.Connections()));
    }
    session.reset();
    // The kept connection goes with the session, and its check with it. The count is polled, so
    // the release may finish after the reset returns.
    EXPECT_TRUE(zv::testing::Eventually([&] { return HandshakeCertCheck::ConnectionChecksAlive() == checksBefore; }));
}

// GoogleTest takes letters, digits and underscores in a test name, whereas the case names hold
// spaces, so a fitting name is made from each.
INSTANTIATE_TEST_SUITE_P(Renegotiations, KeptConnectionRenegotiation,
                         ::testing::Values(RenegotiationCase{"the same certificate", TestLeaf::kLocalhost, true},
                                           RenegotiationCase{"another hosts certificate", TestLeaf::kOtherHost, false}),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

}  // namespace
}  // namespace telemetry::testing
