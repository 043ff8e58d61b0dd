// Test support: a TLS server on 127.0.0.1 that answers every request with "200 ok" and records
// what it received after each handshake, optionally stapling an OCSP response. It lets the
// handshake-time check be shown against real handshakes: a refused server's record stays empty.
//
//   LoopbackTlsServer server(pki.CertificateFile(leaf), pki.KeyFile(leaf), stapledResponse);
//   ... a client connects to server.Port() ...
//   ASSERT_TRUE(server.WaitConnections(1));
//   EXPECT_EQ(server.Received(), "");
//
// One thread of its own serves connections one at a time; every accessor may be called from any
// thread. Setup failures throw std::runtime_error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/ssl.h>

namespace telemetry::testing {

class LoopbackTlsServer {
public:
    LoopbackTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      std::string stapledResponse = {});
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    uint16_t Port() const { return m_port; }
    // The bytes received after successful handshakes, of every connection.
    std::string Received() const;
    int Handshakes() const;
    int FailedHandshakes() const;
    // Waits until `count` connections have ended (handshake failed, or request answered).
    bool WaitConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    static int OnStatusRequest(SSL* ssl, void* server);
    void Serve();
    void ServeOne(int connection);

    std::string m_stapled;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_received;
    int m_handshakes = 0;
    int m_failed = 0;
    std::thread m_thread;
};

}  // namespace telemetry::testing
