#include "LoopbackTlsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace telemetry::testing {
namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("loopback TLS server: ") + what);
    }
}

constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

}  // namespace

LoopbackTlsServer::LoopbackTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                     std::string stapledResponse)
    : m_stapled(std::move(stapledResponse)) {
    m_context = SSL_CTX_new(TLS_server_method());
    Require(m_context != nullptr, "context");
    Require(SSL_CTX_use_certificate_chain_file(m_context, certificate.c_str()) == 1, "certificate");
    Require(SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) == 1, "key");
    SSL_CTX_set_tlsext_status_cb(m_context, &LoopbackTlsServer::OnStatusRequest);
    SSL_CTX_set_tlsext_status_arg(m_context, this);

    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(m_listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Require(listen(m_listener, 8) == 0, "listen");
    socklen_t length = sizeof address;
    Require(getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "port");
    m_port = ntohs(address.sin_port);
    Require(pipe2(m_stop, O_CLOEXEC) == 0, "pipe");
    m_thread = std::thread([this] { Serve(); });
}

LoopbackTlsServer::~LoopbackTlsServer() {
    const char byte = 'x';
    [[maybe_unused]] auto written = write(m_stop[1], &byte, 1);
    m_thread.join();
    close(m_stop[0]);
    close(m_stop[1]);
    close(m_listener);
    SSL_CTX_free(m_context);
}

int LoopbackTlsServer::OnStatusRequest(SSL* ssl, void* server) {
    const std::string& stapled = static_cast<LoopbackTlsServer*>(server)->m_stapled;
    if (stapled.empty()) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(stapled.size()));
    if (copy == nullptr) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    std::memcpy(copy, stapled.data(), stapled.size());
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(stapled.size()));
    return SSL_TLSEXT_ERR_OK;
}

void LoopbackTlsServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            ServeOne(connection);
            close(connection);
        }
    }
}

void LoopbackTlsServer::ServeOne(int connection) {
    // A client that stops half-way must not hold the server for ever.
    timeval limit{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, connection);
    const bool accepted = SSL_accept(ssl) == 1;
    std::string request;
    if (accepted) {
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(count));
        }
        SSL_write(ssl, kReply, sizeof kReply - 1);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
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
    return m_changed.wait_for(lock, timeout, [&] { return m_handshakes + m_failed >= count; });
}

}  // namespace telemetry::testing
