// The transfer task against loopback servers: what each libcurl option it sets makes the server
// see, and what the response makes of the server's answer.
#include "src/lib/httpLib/libcurl/HttpTaskLibcurl.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

#include "SessionFixture.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/httpLib/testing/HttpTestProxy.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/RunInChild.h"
#include "testing/TestName.h"

namespace telemetry::testing {
namespace {

using sarvik::log::Level;

// Adds nothing to HttpFixture; it only gives these tests a suite name. Request(), PerformDirect(),
// Identity() and m_pki all come from the base.
class HttpTaskLibcurlTest : public HttpFixture {};

// All cases run in order against one server, so Requests().back() is always the request the
// current turn of the loop has just made. An empty body still has to be announced as length 0 for
// POST and PUT, while GET, HEAD, DELETE and OPTIONS without a body must send no length at all.
TEST_F(HttpTaskLibcurlTest, MethodsAndBodiesReachTheServer) {
    struct Case {
        HttpMethod method;
        const char* body;
        const char* sentMethod;
        const char* sentLength;  // the Content-Length header, "" when none
    };
    // The lengths are byte counts of the bodies: "a=1&b=2" is 7, "put-body" is 8 and "gone" is 4.
    // DELETE is listed twice because its Content-Length depends on whether there is a body.
    const Case cases[] = {
        {HttpMethod::Get, "", "GET", ""},         {HttpMethod::Post, "a=1&b=2", "POST", "7"},
        {HttpMethod::Post, "", "POST", "0"},      {HttpMethod::Put, "put-body", "PUT", "8"},
        {HttpMethod::Put, "", "PUT", "0"},        {HttpMethod::Head, "", "HEAD", ""},
        {HttpMethod::Delete, "", "DELETE", ""},   {HttpMethod::Delete, "gone", "DELETE", "4"},
        {HttpMethod::Options, "", "OPTIONS", ""},
    };
    HttpTestServer server(Identity());
    for (const auto& c : cases) {
        auto request = Request(server.Url("/m"), c.method);
        request->SetBody(c.body);
        auto response = PerformDirect(request);
        // Stops the test on a failed transfer, because the checks below would otherwise look at
        // the request of an earlier case, or at none.
        ASSERT_EQ(response->error.kind, HttpErrorKind::None) << c.sentMethod << ": " << response->error.message;
        EXPECT_EQ(response->statusCode, 200);
        // The default handler answers "hello" to the other methods; a HEAD must end without
        // waiting for the body its reply describes.
        EXPECT_EQ(response->body, c.method == HttpMethod::Head ? "" : "hello");
        auto received = server.Requests().back();
        EXPECT_EQ(received.method, c.sentMethod);
        EXPECT_EQ(received.target, "/m");
        EXPECT_EQ(received.body, c.body) << c.sentMethod;
        EXPECT_EQ(received.Header("Content-Length"), c.sentLength) << c.sentMethod;
        // A body is never read from the process's standard input.
        EXPECT_FALSE(received.HasHeader("Transfer-Encoding")) << c.sentMethod;
    }
}

// 307 and 308 oblige the client to repeat the method and the body, so the body must still be
// available after it has been sent once. The last reply echoes what arrived on the second request:
// a PUT to /307 must come back as "PUT the-body".
TEST_F(HttpTaskLibcurlTest, ABodyIsSentAgainOnTheRedirectsThatKeepIt) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest& request) {
        if (request.target == "/307")
            return ScriptedHttpReply::Status(307, "Temporary Redirect").WithHeader("Location", "/again");
        if (request.target == "/308")
            return ScriptedHttpReply::Status(308, "Permanent Redirect").WithHeader("Location", "/again");
        // Reached for /again, the target both redirects point to; the echo becomes the body of the
        // final 200.
        return ScriptedHttpReply::Ok(request.method + " " + request.body);
    });
    for (const char* status : {"307", "308"}) {
        for (HttpMethod method : {HttpMethod::Put, HttpMethod::Post}) {
            auto request = Request(server.Url(std::string("/") + status), method);
            request->SetBody("the-body");
            auto response = PerformDirect(request);
            const std::string name = std::string(status) + " " + std::string(request->MethodString());
            ASSERT_EQ(response->error.kind, HttpErrorKind::None) << name << ": " << response->error.message;
            EXPECT_EQ(response->statusCode, 200) << name;
            EXPECT_EQ(response->body, std::string(request->MethodString()) + " the-body") << name;
            // The last request is the one to /again, so this is the length announced on the
            // repeat: "the-body" has 8 bytes.
            EXPECT_EQ(server.Requests().back().Header("Content-Length"), "8") << name;
        }
    }
}

TEST_F(HttpTaskLibcurlTest, HeadersBearerTokenAndUserAgent) {
    HttpTestServer server(Identity());
    auto request = Request(server.Url());
    request->SetHeaderField("X-One", "1");
    request->SetHeaderField("Content-Type", "application/json");
    // libcurl takes a custom header given as a name, a colon and nothing more as an order to leave
    // that header out, so an empty value needs a form of its own to reach the server.
    request->SetHeaderField("X-Empty", "");
    request->SetBearerToken("tok-123");
    auto response = PerformDirect(request);
    ASSERT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    auto received = server.Requests().at(0);
    EXPECT_EQ(received.Header("X-One"), "1");
    // Presence is checked apart from the value, because Header() also gives "" for a header that
    // was not sent.
    EXPECT_TRUE(received.HasHeader("X-Empty"));
    EXPECT_EQ(received.Header("X-Empty"), "");
    EXPECT_EQ(received.Header("Content-Type"), "application/json");
    EXPECT_EQ(received.Header("Authorization"), "Bearer tok-123");
    // With no user agent set, the request names libcurl itself. The version is asked of the
    // library in use, so the test does not depend on a particular release.
    EXPECT_EQ(received.Header("User-Agent"), std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version);

    // A second request without a token: it replaces the default user agent and must not inherit
    // the Authorization header of the first one.
    auto named = Request(server.Url());
    named->SetUserAgent("zuvand/1.0");
    PerformDirect(named);
    EXPECT_EQ(server.Requests().at(1).Header("User-Agent"), "zuvand/1.0");
    EXPECT_FALSE(server.Requests().at(1).HasHeader("Authorization"));
}

// Header values are stored with the "\r\n" that ended their line, so a caller can compare a prefix
// such as "1001" but not the whole value without allowing for the line end. Names keep the
// server's spelling and are looked up case-sensitively: "Date" is found and "date" is not.
TEST_F(HttpTaskLibcurlTest, ResponseHeaderKeepsItsLineEnd) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) {
        return ScriptedHttpReply::Ok().WithHeader("x-qn-status", "1001 accepted").WithHeader("Date", "today");
    });
    auto response = PerformDirect(Request(server.Url()));
    // Ends the test if the header is missing, since at() would throw.
    ASSERT_EQ(response->headers.count("x-qn-status"), 1u);
    const std::string& value = response->headers.at("x-qn-status");
    EXPECT_TRUE(value.starts_with("1001")) << value;
    EXPECT_TRUE(value.ends_with("\r\n")) << value;
    EXPECT_EQ(response->headers.at("Date"), "today\r\n");
    EXPECT_EQ(response->headers.count("date"), 0u);
}

// The headers of both replies end up in one map, X-First from the 301 and X-Second from the 200,
// while status and body are those of the last reply alone. Each timing phase must be above zero,
// which needs a real lookup, connect and handshake in the chain.
TEST_F(HttpTaskLibcurlTest, RedirectToOkMergesHeadersAndMeasuresEverything) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest& request) {
        if (request.target == "/old") {
            // libcurl adds up each phase over the chain, and a request on a kept connection adds
            // a lookup but no connect: a lookup the scheduler holds longer than the first connect
            // took leaves no connect time. The 200 comes on a connection of its own instead.
            auto moved = ScriptedHttpReply::Status(301, "Moved").WithHeader("Location", "/new");
            moved.WithHeader("X-First", "a").closeAfter = true;
            return moved;
        }
        return ScriptedHttpReply::Ok("moved here").WithHeader("X-Second", "b");
    });
    auto response = PerformDirect(Request(server.Url("/old")));
    ASSERT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->body, "moved here");
    EXPECT_EQ(response->headers.at("X-First"), "a\r\n");
    EXPECT_EQ(response->headers.at("X-Second"), "b\r\n");
    EXPECT_GT(response->metrics.totalMs, 0);
    EXPECT_GT(response->metrics.dnsLookupMs, 0);
    EXPECT_GT(response->metrics.tcpConnectMs, 0);
    EXPECT_GT(response->metrics.tlsHandshakeMs, 0);
    EXPECT_GT(response->metrics.transferMs, 0);
    EXPECT_EQ(response->primaryIp, "127.0.0.1");
}

// A 302 without a Location gives libcurl nothing to follow, so it is itself the final answer and
// no transfer error. Here the phase times are reported as 0 with a warning and only the total is
// kept, unlike a redirect that was followed to a 200.
TEST_F(HttpTaskLibcurlTest, FinalRedirectReportsOnlyTheTotalTime) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) {
        return ScriptedHttpReply::Status(302, "Found");  // nowhere to follow
    });
    // Has to exist before the request runs, as the warning is written while the response is being
    // made.
    LogCapture log(HttpLibDiag());
    auto response = PerformDirect(Request(server.Url()));
    EXPECT_EQ(response->statusCode, 302);
    EXPECT_GT(response->metrics.totalMs, 0);
    EXPECT_EQ(response->metrics.dnsLookupMs, 0);
    EXPECT_EQ(response->metrics.tcpConnectMs, 0);
    EXPECT_EQ(response->metrics.tlsHandshakeMs, 0);
    EXPECT_EQ(response->metrics.transferMs, 0);
    EXPECT_TRUE(
        log.Contains(Level::Warn, "gets response code 302, and the metrics breakdown data will be reported as 0."));
}

// A redirect must not move a request from TLS to clear text. libcurl reports a redirect to a
// protocol it was not allowed as an unsupported protocol, and the connection count shows that the
// refusal comes before anything is opened to the plain server.
TEST_F(HttpTaskLibcurlTest, RedirectFromHttpsToHttpIsRefused) {
    // Declared before the TLS server, whose handler holds a reference to it: locals are destroyed
    // in reverse order, so the handler never outlives what it refers to.
    HttpTestServer plain;
    HttpTestServer server(Identity(), [&](const ReceivedHttpRequest&) {
        return ScriptedHttpReply::Status(302, "Found").WithHeader("Location", plain.Url("/", "127.0.0.1"));
    });
    auto response = PerformDirect(Request(server.Url()));
    EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
    EXPECT_EQ(response->error.resultCode, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(plain.Connections(), 0);
}

// The server redirects without end, so only the limit can finish the transfer. The first request
// is not a redirect and is counted on top: with five redirects allowed the server sees six
// requests, and the sixth 302 raises the error.
TEST_F(HttpTaskLibcurlTest, AtMostFiveRedirectsAreFollowed) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) {
        return ScriptedHttpReply::Status(302, "Found").WithHeader("Location", "/again");
    });
    auto response = PerformDirect(Request(server.Url()));
    EXPECT_EQ(response->error.resultCode, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(server.RequestCount(), 1u + HttpTaskLibcurl::kMaxRedirects);
}

// Clear text is refused only as the target of a redirect from HTTPS, not as a starting point. With
// no handshake its time stays 0, while the transfer itself is still measured.
TEST_F(HttpTaskLibcurlTest, FirstRequestMayBePlainHttp) {
    HttpTestServer plain;
    auto response = PerformDirect(Request(plain.Url("/p", "127.0.0.1")));
    ASSERT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->metrics.tlsHandshakeMs, 0);
    EXPECT_GT(response->metrics.transferMs, 0);
}

// The allowed direction, from clear text up to TLS. The secure server comes first because the
// plain server's handler refers to it.
TEST_F(HttpTaskLibcurlTest, PlainHttpMayRedirectToHttps) {
    HttpTestServer secure(Identity());
    HttpTestServer plain([&](const ReceivedHttpRequest&) {
        return ScriptedHttpReply::Status(301, "Moved").WithHeader("Location", secure.Url("/s"));
    });
    auto response = PerformDirect(Request(plain.Url("/", "127.0.0.1")));
    ASSERT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(secure.Requests().at(0).target, "/s");
}

// The same localhost URL is asked for twice. The V6 request may fail in the lookup or in the
// connect, depending on how the machine resolves localhost, so only the kind of error is checked
// and not its code. The request count stays at the 1 made over V4.
TEST_F(HttpTaskLibcurlTest, IpResolveTypeChoosesTheAddressFamily) {
    HttpTestServer server(Identity());  // listens on 127.0.0.1 only
    auto v4 = Request(server.Url());
    v4->SetIpResolveType(HttpIpResolve::V4);
    EXPECT_EQ(PerformDirect(v4)->statusCode, 200);
    auto v6 = Request(server.Url());
    v6->SetIpResolveType(HttpIpResolve::V6);
    auto response = PerformDirect(v6);
    EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
    EXPECT_EQ(server.RequestCount(), 1u);
}

// The handler never answers, so nothing but the 300 ms limit can end the transfer; without it
// PerformDirect would wait on the server.
TEST_F(HttpTaskLibcurlTest, TotalTimeoutEndsASilentTransfer) {
    HttpTestServer server(Identity(), [](const ReceivedHttpRequest&) { return ScriptedHttpReply::Silent(); });
    auto request = Request(server.Url());
    request->SetTimeoutMs(300);
    auto response = PerformDirect(request);
    EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
    EXPECT_EQ(response->error.resultCode, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(response->error.message.empty());
}

// The environment names a proxy only to libcurl's own look, which the task turns off; no_proxy
// must not send a request the session's resolution gave a proxy around it either.
class ProxyBypassEnvironment {
public:
    // "*" exempts every host from proxying in libcurl's reading of these variables, the strongest
    // bypass they can ask for. The last argument overwrites a value that is already set.
    ProxyBypassEnvironment() {
        for (const char* name : kNames)
            ::setenv(name, "*", 1);
    }
    // Removes both names so that tests run later in this process do not meet them.
    ~ProxyBypassEnvironment() {
        for (const char* name : kNames)
            ::unsetenv(name);
    }

private:
    // libcurl looks for the lower-case name and for the upper-case one, so both are set.
    static constexpr const char* kNames[] = {"no_proxy", "NO_PROXY"};
};

TEST_F(HttpTaskLibcurlTest, NoProxyInTheEnvironmentDoesNotBypassTheProxy) {
    // First of the locals, so the variables are set before the proxy and servers start and removed
    // after they have stopped.
    ProxyBypassEnvironment environment;
    HttpTestProxy proxy;
    HttpTestServer secure(Identity());
    HttpTestServer plain;
    for (const std::string& url : {secure.Url("/s"), plain.Url("/p", "127.0.0.1")}) {
        // The task is driven by hand instead of through PerformDirect, because the proxy has to be
        // set after the task is built and before its handle is performed. GetTaskResult() then
        // turns libcurl's return code into the response.
        HttpTaskLibcurl task(Request(url), 1, {});
        task.SetProxy(proxy.Address());
        auto response = task.GetTaskResult(curl_easy_perform(task.Handle()->Get()));
        EXPECT_EQ(response->statusCode, 200) << url << ": " << response->error.message;
    }
    // An HTTPS request reaches the proxy as a CONNECT for host and port, hiding the path; a plain
    // one names its whole URL in the GET. The order is that of the loop above, and a bypassed
    // request would be missing from the list.
    const std::vector<std::string> expected{"CONNECT localhost:" + std::to_string(secure.Port()),
                                            "GET " + plain.Url("/p", "127.0.0.1")};
    EXPECT_EQ(proxy.Targets(), expected);
}

TEST_F(HttpTaskLibcurlTest, CertificateDatesOfTheServer) {
    HttpTestServer server(Identity());
    auto response = PerformDirect(Request(server.Url()));
    ASSERT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    const auto now = std::chrono::system_clock::now();
    EXPECT_LT(response->certInfo.validFrom, now);
    EXPECT_GT(response->certInfo.expiresAt, now);
    // A default time_point is the epoch, which also lies before now, so the first check alone
    // would pass with a start date that was never filled in.
    EXPECT_NE(response->certInfo.validFrom, std::chrono::system_clock::time_point{});
}

// Only builds the tasks and reads back their options; nothing is sent. The value 7 names no mode
// of the enum and must give the same options as HardFail, so an unknown mode is treated as the
// strict one.
TEST_F(HttpTaskLibcurlTest, TlsOptionsByRevocationMode) {
    const std::pair<SslRevocationCheckMode, long> cases[] = {
        {SslRevocationCheckMode::Off, 18},
        {SslRevocationCheckMode::SoftFail, 24},
        {SslRevocationCheckMode::HardFail, 16},
        {static_cast<SslRevocationCheckMode>(7), 16},
    };
    for (const auto& [mode, options] : cases) {
        auto request = Request("https://localhost/");
        request->SetSslRevocationCheckMode(mode);
        HttpTaskLibcurl task(request, 1, {});
        EXPECT_EQ(task.SslOptions(), options) << static_cast<int>(mode);
    }
}

// The request headers are traced while the task is being built, so no transfer is needed. Names
// stay readable and the values of the credential headers become "*****", whatever the case of the
// name; Accept shows that ordinary values are still printed.
TEST_F(HttpTaskLibcurlTest, TraceOfRequestHeadersHidesCredentials) {
    // Must come before the task, whose constructor writes the lines checked below.
    LogCapture log(HttpLibDiag());
    auto request = Request("https://localhost/");
    const std::pair<const char*, const char*> headers[] = {
        {"Authorization", "Bearer secret-1"}, {"Proxy-Authorization", "Basic secret-2"}, {"Cookie", "session=secret-3"},
        {"X-Device-Token", "secret-4"},       {"x-auth-signature", "secret-5"},          {"Accept", "application/json"},
    };
    for (const auto& [name, value] : headers)
        request->SetHeaderField(name, value);
    HttpTaskLibcurl task(request, 1, {});
    EXPECT_TRUE(log.Contains(Level::Trace, "Request headers:"));
    EXPECT_TRUE(log.Contains(Level::Trace, "  Authorization: *****"));
    EXPECT_TRUE(log.Contains(Level::Trace, "  Proxy-Authorization: *****"));
    EXPECT_TRUE(log.Contains(Level::Trace, "  Cookie: *****"));
    EXPECT_TRUE(log.Contains(Level::Trace, "  X-Device-Token: *****"));
    EXPECT_TRUE(log.Contains(Level::Trace, "  x-auth-signature: *****"));
    EXPECT_TRUE(log.Contains(Level::Trace, "  Accept: application/json"));
    // Each hidden value contains "secret", so this one check covers all five of them and would
    // also catch a value printed on some other line.
    EXPECT_FALSE(log.Contains("secret"));
}

TEST_F(HttpTaskLibcurlTest, FailuresCarryCodeAndMessage) {
    // Filled from a server that is destroyed at the end of the block, which leaves a port number
    // that was just free and on which nobody listens any more.
    uint16_t closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.Port();
    }
    auto refused = PerformDirect(Request("https://127.0.0.1:" + std::to_string(closedPort) + "/"));
    EXPECT_EQ(refused->error.kind, HttpErrorKind::Failed);
    EXPECT_EQ(refused->error.resultCode, CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(refused->error.message.empty());
    // No reply arrived, so there is no status to report.
    EXPECT_EQ(refused->statusCode, 0);

    // This task is never performed: results are made straight from the codes handed to
    // GetTaskResult(). Cancelling has its own code, -1, which cannot be mistaken for one of
    // libcurl's, as those start at 0.
    HttpTaskLibcurl task(Request("https://localhost/"), 1, {});
    auto cancelled = task.GetTaskResult(HttpError::kCancelledCode);
    EXPECT_EQ(cancelled->error.kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(cancelled->error.resultCode, -1);
    EXPECT_EQ(cancelled->error.message, "Request cancelled");
    auto timedOut = task.GetTaskResult(CURLE_OPERATION_TIMEDOUT);
    // No transfer ran that could have supplied a message, so the text has to follow from the code.
    EXPECT_EQ(timedOut->error.message, "Error: operation timed out");
}

// An expired certificate and one for another host are refused during the handshake, hence no
// requests at the servers. The last part swaps the trust settings and shows that a certificate
// with nothing else wrong is refused as well once its authority is unknown.
TEST_F(HttpTaskLibcurlTest, ServersOutsideTheTrustedAnchorsAreRefused) {
    const std::pair<TestLeaf, const char*> cases[] = {{TestLeaf::kExpired, "expired"},
                                                      {TestLeaf::kOtherHost, "other host"}};
    for (const auto& [leaf, name] : cases) {
        HttpTestServer server(Identity(leaf));
        auto response = PerformDirect(Request(server.Url()));
        EXPECT_EQ(response->error.kind, HttpErrorKind::Failed) << name;
        EXPECT_EQ(server.RequestCount(), 0u) << name;
    }
    // The test authority is trusted only through the trust settings libcurl is pointed at.
    platform::security::TrustSettings::setCurrent(platform::security::TrustSettings::system());
    HttpTestServer server(Identity());
    auto response = PerformDirect(Request(server.Url()));
    // An unknown authority has a code of its own here, different from the SSL connect error that a
    // revoked or misnamed certificate gives.
    EXPECT_EQ(response->error.resultCode, CURLE_PEER_FAILED_VERIFICATION);
}

// The handshake has to fail before the request is written, in both checking modes. A POST with a
// body is used so that anything sent too early would show up in what the server received.
TEST_F(HttpTaskLibcurlTest, RevokedServerNeverReceivesTheRequest) {
    HttpTestServer server(Identity(TestLeaf::kRevoked));
    for (auto mode : {SslRevocationCheckMode::SoftFail, SslRevocationCheckMode::HardFail}) {
        auto request = Request(server.Url("/secret"), HttpMethod::Post);
        request->SetBody("payload");
        request->SetSslRevocationCheckMode(mode);
        auto response = PerformDirect(request);
        EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
        EXPECT_EQ(response->error.resultCode, CURLE_SSL_CONNECT_ERROR) << response->error.message;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    // Stricter than the request count, which would miss a request that arrived only in part.
    EXPECT_EQ(server.ReceivedBytes(), "");

    // With revocation checking off the same server is used.
    auto request = Request(server.Url("/open"));
    // The control: if the certificate had any other flaw, this request would fail too, and the
    // refusals above would say nothing about revocation.
    request->SetSslRevocationCheckMode(SslRevocationCheckMode::Off);
    auto response = PerformDirect(request);
    EXPECT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    EXPECT_EQ(server.RequestCount(), 1u);
}

// The message is compared in full, so a case holds the common opening and the verifier's reason
// exactly as callers receive them.
struct RefusalCase {
    const char* name;
    TestLeaf leaf;
    const char* message;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
    // failing case would be shown as raw bytes.
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedHandshakeTest : public HttpFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Code 35 is CURLE_SSL_CONNECT_ERROR. It is the same for each of these refusals, so the message is
// what tells a caller why the server was turned down.
TEST_P(RefusedHandshakeTest, ReportsTheVerifiersReasonWithCode35) {
    HttpTestServer server(Identity(GetParam().leaf));
    auto response = PerformDirect(Request(server.Url()));
    EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
    EXPECT_EQ(response->error.resultCode, CURLE_SSL_CONNECT_ERROR);
    EXPECT_EQ(response->error.message, GetParam().message);
    EXPECT_EQ(server.RequestCount(), 0u);
}

// GoogleTest accepts only letters, digits and underscores in a test name, so a name with a space
// such as "other host" goes through TestName() first. The names must stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Servers, RefusedHandshakeTest,
    ::testing::Values(RefusalCase{"revoked", TestLeaf::kRevoked,
                                  "Certificate chain is not trusted - The certificate was revoked."},
                      RefusalCase{"other host", TestLeaf::kOtherHost,
                                  "Certificate chain is not trusted - A host name mismatch has occurred."}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

// With the CRLs gone from the trust settings, the OCSP answer each server staples to its handshake
// is the evidence left to decide on. A good answer must satisfy even HardFail, and a revoked one
// must stop even SoftFail.
TEST_F(HttpTaskLibcurlTest, StapledOcspAnswerDecidesWithoutCrls) {
    using platform::security::testing::OcspAnswer;
    // If the CRLs stayed available, the revoked server could be refused because of them and the
    // test would not show that the stapled answer is used.
    platform::security::TrustSettings::setCurrent(m_pki.settingsWithoutCrls());
    HttpTestServer good(Identity(TestLeaf::kLocalhost, m_pki.ocspResponse(TestLeaf::kLocalhost, OcspAnswer::kGood)));
    HttpTestServer revoked(Identity(TestLeaf::kRevoked, m_pki.ocspResponse(TestLeaf::kRevoked, OcspAnswer::kRevoked)));
    for (auto mode : {SslRevocationCheckMode::SoftFail, SslRevocationCheckMode::HardFail}) {
        auto toGood = Request(good.Url());
        toGood->SetSslRevocationCheckMode(mode);
        auto response = PerformDirect(toGood);
        EXPECT_EQ(response->statusCode, 200) << static_cast<int>(mode) << ": " << response->error.message;
        auto toRevoked = Request(revoked.Url());
        toRevoked->SetSslRevocationCheckMode(mode);
        EXPECT_EQ(PerformDirect(toRevoked)->error.resultCode, CURLE_SSL_CONNECT_ERROR) << static_cast<int>(mode);
    }
    EXPECT_EQ(revoked.ReceivedBytes(), "");
}

// The code decides how strictly the body is checked: with CURLE_OK it must arrive whole, otherwise
// keptBytes is only an upper bound on what may be left of it.
struct BodyLimitCase {
    const char* name;
    ScriptedHttpReply reply;
    std::size_t limit;
    int32_t code;
    std::size_t keptBytes;  // the most of the body the response may hold

    friend void PrintTo(const BodyLimitCase& c, std::ostream* out) { *out << c.name; }
};

class ResponseBodyLimitTest : public HttpFixture, public ::testing::WithParamInterface<BodyLimitCase> {};

// The limit can act at two points. A reply that declares too great a length is refused before its
// body is read; one that just keeps coming is cut off while it is being written, and may leave up
// to the limit in the response.
TEST_P(ResponseBodyLimitTest, EndsTheTransferPastTheRequestsLimit) {
    const BodyLimitCase& c = GetParam();
    HttpTestServer server(Identity(), [&](const ReceivedHttpRequest&) { return c.reply; });
    auto request = Request(server.Url());
    request->SetMaxBodyBytes(c.limit);
    auto response = PerformDirect(request);
    EXPECT_EQ(response->error.resultCode, c.code) << response->error.message;
    EXPECT_EQ(response->error.kind, c.code == CURLE_OK ? HttpErrorKind::None : HttpErrorKind::Failed);
    EXPECT_LE(response->body.size(), c.keptBytes);
    if (c.code == CURLE_OK) {
        EXPECT_EQ(response->body, c.reply.body);
    }
}

// The limit itself is allowed: 1000 bytes pass a limit of 1000. Declaring 1001 fails with nothing
// kept, and the endless body fails in the write with at most 262144 bytes kept.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ResponseBodyLimitTest,
    ::testing::Values(
        BodyLimitCase{"exactly the limit", ScriptedHttpReply::Ok(std::string(1000, 'a')), 1000, CURLE_OK, 1000},
        BodyLimitCase{"declared one byte over", ScriptedHttpReply::Ok(std::string(1001, 'a')), 1000,
                      CURLE_FILESIZE_EXCEEDED, 0},
        BodyLimitCase{"endless", ScriptedHttpReply::Endless(), 256 * 1024, CURLE_WRITE_ERROR, 256 * 1024}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

// A declared length of 1001 against a limit of 1000 must not fail a HEAD, whose body never comes.
// The GET to the same server with the same limit shows that the length would otherwise be refused.
TEST_F(HttpTaskLibcurlTest, AHeadIsNotHeldToTheBodyLimit) {
    // The reply to a HEAD declares the length of a body it does not send.
    HttpTestServer server(Identity(),
                          [](const ReceivedHttpRequest&) { return ScriptedHttpReply::Ok(std::string(1001, 'a')); });
    auto head = Request(server.Url(), HttpMethod::Head);
    head->SetMaxBodyBytes(1000);
    auto response = PerformDirect(head);
    EXPECT_EQ(response->error.kind, HttpErrorKind::None) << response->error.message;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->headers.at("Content-Length"), "1001\r\n");
    auto get = Request(server.Url());
    get->SetMaxBodyBytes(1000);
    EXPECT_EQ(PerformDirect(get)->error.resultCode, CURLE_FILESIZE_EXCEEDED);
}

// A server's header lines, of every response of a redirect chain and of its trailers, count
// against one bound of the transfer. (libcurl bounds the header blocks of a chain itself, well
// below it, but not trailers.)
struct HeaderBoundCase {
    const char* name;
    bool tls;
    bool redirected;           // a redirect with two header lines of kRedirectHeaderLine bytes comes first
    std::size_t trailerLines;  // of the last reply, each of about a KiB
    int32_t code;
    std::size_t requests;  // the server receives

    friend void PrintTo(const HeaderBoundCase& c, std::ostream* out) { *out << c.name; }
};

// Two such lines make 150 KiB. With about 900 KiB of trailers that is some 1050 KiB, past the
// bound, while the trailers alone stay below it; kMaxHeaderBytes has to lie between the two for
// the cases to hold.
constexpr std::size_t kRedirectHeaderLine = 75 * 1024;

class ResponseHeaderBoundTest : public HttpFixture, public ::testing::WithParamInterface<HeaderBoundCase> {
protected:
    static ScriptedHttpReply Reply(const HeaderBoundCase& c, const ReceivedHttpRequest& request) {
        // Only the first request of a redirected case gets the 302. The request to /last falls in
        // here and receives the trailers, so the chain ends after one redirect.
        if (request.target != "/first" || !c.redirected)
            return ScriptedHttpReply::Ok().WithTrailerLines(c.trailerLines);
        return ScriptedHttpReply::Status(302, "Found")
            .WithHeader("Location", "/last")
            .WithHeader("X-Large-1", std::string(kRedirectHeaderLine, 'h'))
            .WithHeader("X-Large-2", std::string(kRedirectHeaderLine, 'h'));
    }
};

TEST_P(ResponseHeaderBoundTest, EndsTheTransferPastTheBound) {
    const HeaderBoundCase& c = GetParam();
    auto handler = [&](const ReceivedHttpRequest& request) { return Reply(c, request); };
    // The TLS and the plain server are built by different constructors, chosen at run time; the
    // optional lets either be constructed in place and used by the same code below.
    std::optional<HttpTestServer> server;
    if (c.tls)
        server.emplace(Identity(), handler);
    else
        server.emplace(handler);
    // The TLS case needs the name its certificate was issued for, while plain HTTP can use the
    // address directly.
    auto response = PerformDirect(Request(server->Url("/first", c.tls ? "localhost" : "127.0.0.1")));
    EXPECT_EQ(response->error.resultCode, c.code) << response->error.message;
    EXPECT_EQ(response->error.kind, c.code == CURLE_OK ? HttpErrorKind::None : HttpErrorKind::Failed);
    if (c.code == CURLE_OK) {
        EXPECT_EQ(response->body, "hello");
    }
    // Holds for failed transfers as well: whatever was gathered before the cut, names and values
    // with their line ends, may not exceed the bound.
    std::size_t kept = 0;
    for (const auto& [name, value] : response->headers)
        kept += name.size() + value.size();
    EXPECT_LE(kept, HttpTaskLibcurl::kMaxHeaderBytes);
    // For the redirected case the count of 2 shows that the redirect's own headers were accepted
    // and the transfer was ended by the second reply.
    EXPECT_EQ(server->RequestCount(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ResponseHeaderBoundTest,
    ::testing::Values(
        HeaderBoundCase{"endless trailers over http", false, false, ScriptedHttpReply::kEndless, CURLE_WRITE_ERROR, 1},
        HeaderBoundCase{"endless trailers over https", true, false, ScriptedHttpReply::kEndless, CURLE_WRITE_ERROR, 1},
        HeaderBoundCase{"trailers within the bound", true, false, 900, CURLE_OK, 1},
        // The same trailers after a redirect's headers pass the bound of the whole transfer.
        HeaderBoundCase{"trailers after a large redirect", true, true, 900, CURLE_WRITE_ERROR, 2}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

// The process's address space as it is now, from the kernel's account of it.
std::size_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Reads the file word by word. The number is extracted only after the "VmSize:" key, because
    // trying it on any other word would put the stream in a failed state and end the loop early.
    // The kernel gives KiB: "VmSize: 2048 kB" returns 2097152.
    while (status >> key) {
        std::size_t kib = 0;
        if (key == "VmSize:" && status >> kib)
            return kib * 1024;
    }
    // Reached when the file cannot be opened or has no such entry.
    return 0;
}

// The exception of a refused allocation must not travel through libcurl's C code, so the task has
// to turn it into a failed write. The process then lives on and gets an ordinary failed response.
TEST_F(HttpTaskLibcurlTest, AnAllocationFailingWhileTheBodyGrowsFailsOnlyTheTransfer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process on an allocation they cannot make";
#endif
    // Lives outside the child, so the memory limit set there does not bind the server.
    HttpTestServer server([](const ReceivedHttpRequest&) { return ScriptedHttpReply::Endless(); });
    // The body crosses loopback until its growth is refused: tens of MiB, slow on a loaded machine.
    constexpr auto patience = 4 * zv::testing::kPatience;
    // The limit applies to a whole process and, with its hard value lowered, cannot simply be
    // raised again, so it is set in a child that ends with the test.
    const auto outcome = zv::testing::RunCheckedInChild(
        [&] {
            // Room for the session's threads and for the body to grow by doubling until one doubling
            // is refused.
            const rlim_t room = AddressSpaceBytes() + 48 * 1024 * 1024;
            // Doubling needs the old and the new buffer at once: going from 16 to 32 MiB already
            // takes 48 MiB, and going from 32 to 64 MiB cannot fit. The growth is therefore
            // refused after a few tens of MiB at most.
            const rlimit limit{room, room};
            ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
            auto request = Request(server.Url("/", "127.0.0.1"));
            // Takes the body limit out of play. Passing it also ends in CURLE_WRITE_ERROR, so with
            // a smaller limit the test could not tell which of the two had stopped the transfer.
            request->SetMaxBodyBytes(std::numeric_limits<std::size_t>::max());
            auto response = PerformDirect(request);
            EXPECT_EQ(response->error.kind, HttpErrorKind::Failed);
            EXPECT_EQ(response->error.resultCode, CURLE_WRITE_ERROR) << response->error.message;
        },
        patience);
    // A check that fails in another process is not recorded in this one's test result, so the
    // child's outcome has to be read from its exit code.
    EXPECT_EQ(outcome.exitCode, 0);
}

}  // namespace
}  // namespace telemetry::testing
