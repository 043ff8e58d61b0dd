// http_get: one GET through the HTTP library, printing the status, the server's address, the
// timings and the certificate dates.
//
//   http_get URL        the anchors of the trust settings (ZV_TRUST_SETTINGS, else the system's)
//   http_get --local    a loopback HTTPS server with a test authority made in a temporary folder:
//                       a GET through a redirect, a server whose certificate is revoked, a
//                       server whose body never ends, and a GET through a proxy on ::1 that a
//                       PAC script names
//
// Exit status 0 when every request ended as expected, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <string>

#include "platform/security/TrustSettings.h"
#include "platform/security/testing/TestPki.h"
#include "sarvik/config/MemoryStorage.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/httpLib/testing/HttpTestProxy.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "testing/TempFolder.h"

namespace {

using telemetry::HttpErrorKind;
using telemetry::HttpResponse;

std::string Date(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::shared_ptr<HttpResponse> Get(telemetry::HttpSession& session, std::shared_ptr<telemetry::HttpRequest> request) {
    std::promise<std::shared_ptr<HttpResponse>> done;
    auto future = done.get_future();
    session.PerformRequest(std::move(request),
                           [&done](std::shared_ptr<HttpResponse> response) { done.set_value(std::move(response)); });
    return future.get();
}

std::shared_ptr<HttpResponse> Get(telemetry::HttpSession& session, const std::string& url) {
    return Get(session, std::make_shared<telemetry::HttpRequest>(url));
}

void Print(const HttpResponse& response) {
    if (response.error.kind != HttpErrorKind::None) {
        std::printf("error: code %d, %s\n", response.error.resultCode, response.error.message.c_str());
        return;
    }
    const auto& m = response.metrics;
    std::printf("status: %ld from %s\n", response.statusCode, response.primaryIp.c_str());
    std::printf("body: %s\n", response.body.c_str());
    std::printf("timings (ms): dns %.3f, connect %.3f, tls %.3f, transfer %.3f, total %.3f\n", m.dnsLookupMs,
                m.tcpConnectMs, m.tlsHandshakeMs, m.transferMs, m.totalMs);
    std::printf("certificate: valid from %s until %s\n", Date(response.certInfo.validFrom).c_str(),
                Date(response.certInfo.expiresAt).c_str());
}

std::shared_ptr<telemetry::HttpSession> MakeSession() {
    // The demo's requests go direct, whatever the machine's proxy settings say.
    auto settings = sarvik::config::CreateMemoryStorage(
        {{sarvik::config::Key("HttpLib/LibcurlReadSystemProxy", '/'), sarvik::config::Value(false)}}, "Settings", {});
    return telemetry::HttpSession::MakeSession(nullptr, settings, telemetry::HttpSessionType::Default);
}

int RunLocal() {
    using platform::security::testing::TestLeaf;
    using telemetry::testing::HttpTestServer;
    using telemetry::testing::ScriptedHttpReply;
    zv::testing::TempFolder folder;
    auto pki = platform::security::testing::TestPki::create(folder.path());
    platform::security::TrustSettings::setCurrent(pki.settings());
    HttpTestServer server({pki.certificateFile(TestLeaf::kLocalhost), pki.keyFile(TestLeaf::kLocalhost), {}},
                          [](const telemetry::testing::ReceivedHttpRequest& request) {
                              if (request.target == "/start")
                                  return ScriptedHttpReply::Status(301, "Moved").WithHeader("Location", "/demo");
                              return ScriptedHttpReply::Ok("hello from the loopback server");
                          });
    HttpTestServer revoked({pki.certificateFile(TestLeaf::kRevoked), pki.keyFile(TestLeaf::kRevoked), {}});
    HttpTestServer endless({pki.certificateFile(TestLeaf::kLocalhost), pki.keyFile(TestLeaf::kLocalhost), {}},
                           [](const telemetry::testing::ReceivedHttpRequest&) { return ScriptedHttpReply::Endless(); });
    auto session = MakeSession();

    std::printf("GET %s (a redirect to /demo)\n", server.Url("/start").c_str());
    auto response = Get(*session, server.Url("/start"));
    Print(*response);
    std::printf("\nGET %s (a server whose certificate is revoked)\n", revoked.Url("/token").c_str());
    auto refused = Get(*session, revoked.Url("/token"));
    Print(*refused);
    std::printf("bytes the revoked server received after its handshake: %zu\n", revoked.ReceivedBytes().size());

    constexpr std::size_t kBodyLimit = 1024 * 1024;
    std::printf("\nGET %s (a body that never ends; the request takes at most 1 MiB of it)\n",
                endless.Url("/token").c_str());
    auto request = std::make_shared<telemetry::HttpRequest>(endless.Url("/token"));
    request->SetMaxBodyBytes(kBodyLimit);
    auto cut = Get(*session, request);
    Print(*cut);
    std::printf("body bytes kept: %zu\n", cut->body.size());

    telemetry::testing::HttpTestProxy proxy(zv::testing::LoopbackFamily::IPv6);
    const std::string answer = "PROXY " + proxy.Address();
    const auto script = folder.Write("proxy.pac", "function FindProxyForURL(url, host) { return '" + answer + "'; }");
    session->SetProxyConfig({telemetry::HttpProxyType::Pac, "file://" + script.string(), ""});
    std::printf("\nGET %s (through the proxy a PAC script names: \"%s\")\n", server.Url("/demo").c_str(),
                answer.c_str());
    auto proxied = Get(*session, server.Url("/demo"));
    Print(*proxied);
    const auto targets = proxy.Targets();
    for (const auto& target : targets)
        std::printf("the proxy on %s was asked: %s\n", proxy.Address().c_str(), target.c_str());

    const bool good = response->statusCode == 200 && refused->error.resultCode == 35 && revoked.RequestCount() == 0 &&
                      cut->error.resultCode == 23 && cut->body.size() <= kBodyLimit && proxied->statusCode == 200 &&
                      targets.size() == 1;
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: http_get URL | --local\n");
        return 2;
    }
    if (std::string(argv[1]) == "--local")
        return RunLocal();
    auto session = MakeSession();
    auto response = Get(*session, argv[1]);
    Print(*response);
    return response->error.kind == HttpErrorKind::None ? 0 : 1;
}
