// Test support: a TLS server on 127.0.0.1 that answers every request with "200 ok" and records
// what it received after each handshake, optionally stapling an OCSP response. It lets the
// handshake-time check be shown against real handshakes: a refused server's record stays empty.
//
//   LoopbackTlsServer server(pki.certificateFile(leaf), pki.keyFile(leaf), stapledResponse);
//   ... a client connects to server.Port() ...
//   ASSERT_TRUE(server.WaitConnections(1));
//   EXPECT_EQ(server.Received(), "");
//
// The socket and its threads are zv::testing::LoopbackListener's and the server side of TLS is
// TlsServerContext's; this class keeps the reply, the record and the counts. Connections are
// served at once, each on a thread of its own; every accessor may be called from any thread.
// Setup failures throw std::runtime_error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "src/lib/httpLib/testing/TlsServerContext.h"
#include "testing/LoopbackListener.h"

namespace telemetry::testing {

class LoopbackTlsServer {
public:
    LoopbackTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      std::string stapledResponse = {});
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    uint16_t Port() const { return m_listener.Port(); }
    // The bytes received after successful handshakes, of every connection.
    std::string Received() const;
    int Handshakes() const;
    int FailedHandshakes() const;
    // Waits until `count` connections have ended (handshake failed, or request answered).
    bool WaitConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void Serve(int fd);

    const TlsServerContext m_tls;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_received;
    int m_handshakes = 0;
    int m_failed = 0;
    zv::testing::LoopbackListener m_listener{[this](int fd) { Serve(fd); }};  // last: its threads use the above
};

}  // namespace telemetry::testing
