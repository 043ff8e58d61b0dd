// One connection of the loopback TLS server: the handshake, the request's head, the reply.
#include "LoopbackTlsServer.h"

namespace telemetry::testing {
namespace {

// Content-Length must match the body: 2 for "ok". The close header tells the client not to reuse
// the connection, as Serve answers one request and returns.
constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

}  // namespace

LoopbackTlsServer::LoopbackTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                     std::string stapledResponse)
    : m_tls({certificate, key, std::move(stapledResponse)}) {}

void LoopbackTlsServer::Serve(int fd) {
    std::string request;
    bool accepted = false;
    if (auto stream = m_tls.Accept(fd)) {
        accepted = true;
        char buffer[4096];
        // Searches the whole text each time, so a blank line split between two reads is still
        // found.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const std::size_t count = stream->Read(buffer, sizeof buffer);
            // The peer ended early; what arrived is still recorded.
            if (count == 0) {
                break;
            }
            request.append(buffer, count);
        }
        stream->WriteAll(kReply);
    }
    // The stream is already destroyed here. Bytes and count change under one lock, so a waiter
    // woken by the count also sees that connection's bytes.
    std::lock_guard lock(m_mutex);
    m_received += request;
    ++(accepted ? m_handshakes : m_failed);
    m_changed.notify_all();
}

std::string LoopbackTlsServer::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

int LoopbackTlsServer::Handshakes() const {
    std::lock_guard lock(m_mutex);
    return m_handshakes;
}

int LoopbackTlsServer::FailedHandshakes() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

bool LoopbackTlsServer::WaitConnections(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Both outcomes count, from construction on: one success and one failure satisfy 2. False
    // means the timeout passed first.
    return m_changed.wait_for(lock, timeout, [&] { return m_handshakes + m_failed >= count; });
}

}  // namespace telemetry::testing
