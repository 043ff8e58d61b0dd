#pragma once
// Test support: an HTTP or HTTPS server on loopback that answers every request at once with the
// reply its handler scripts, keeps connections alive, and records what it received, so a test
// sees every request line, header and body the client sent (and that nothing came at all).
//
//   HttpTestServer server(TlsServerIdentity{chain, key, {}}, [](const ReceivedHttpRequest& r) {
//       return r.target == "/old" ? ScriptedHttpReply{.status = 301, .reason = "Moved", ...}
//                                 : ScriptedHttpReply{};
//   });
//   ... request server.Url("/old") ...
//   EXPECT_EQ(server.Requests().at(0).method, "GET");
//
// The handler runs on the connection's thread and may be called for several connections at
// once. Every accessor may be called from any thread. The destructor ends every connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/httpLib/testing/HttpTestMessage.h"
#include "src/lib/httpLib/testing/TlsServerContext.h"
#include "testing/LoopbackListener.h"

namespace telemetry::testing {

class HttpTestServer {
public:
    using Handler = std::function<ScriptedHttpReply(const ReceivedHttpRequest&)>;

    // Plain HTTP; without a handler every request gets 200 "hello".
    explicit HttpTestServer(Handler handler = {});
    // HTTPS with that certificate chain and key.
    explicit HttpTestServer(TlsServerIdentity identity, Handler handler = {});
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t Port() const { return m_listener->Port(); }
    // "http(s)://<host>:<port><path>".
    std::string Url(std::string_view path = "/", std::string_view host = "localhost") const;

    std::vector<ReceivedHttpRequest> Requests() const;
    std::size_t RequestCount() const;
    // Every byte received after the handshakes, of all connections (updated as they end).
    std::string ReceivedBytes() const;
    int Connections() const { return m_listener->Accepted(); }
    int FailedHandshakes() const { return m_failedHandshakes.load(); }
    // Handshakes the server asked for on open connections (ScriptedHttpReply::renegotiate) that completed.
    int Renegotiations() const { return m_renegotiations.load(); }

private:
    void Serve(int fd);
    // A chunked reply and its trailer lines; false once the client went.
    static bool SendTrailedReply(TestByteStream& stream, const ScriptedHttpReply& reply);

    Handler m_handler;
    std::optional<TlsServerContext> m_tls;
    mutable std::mutex m_mutex;
    std::vector<ReceivedHttpRequest> m_requests;
    std::string m_receivedBytes;
    std::atomic<int> m_failedHandshakes{0};
    std::atomic<int> m_renegotiations{0};
    std::unique_ptr<zv::testing::LoopbackListener> m_listener;  // last: its threads use everything above
};

}  // namespace telemetry::testing
