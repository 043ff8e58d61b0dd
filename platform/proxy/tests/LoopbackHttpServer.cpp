#include "LoopbackHttpServer.h"

#include <sys/socket.h>

#include <cstdio>

namespace platform::proxy::testing {

namespace {

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Until the client closes its end, or the listener stops and shuts the connection down.
void HoldOpen(int fd) {
    char buffer[256];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Reply reply) : m_reply(std::move(reply)) {}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_listener.Port()) + path;
}

void LoopbackHttpServer::Answer(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    ++m_requests;
    const std::string& body = m_reply.body;
    std::string head = "HTTP/1.1 " + m_reply.status + "\r\nConnection: close\r\n" + m_reply.extraHeaders;
    std::string payload;
    if (m_reply.length == Length::Declared) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        payload = body;
    } else {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        payload = std::string(size) + body + "\r\n0\r\n\r\n";
    }
    if (m_reply.sendBytes >= 0) {
        SendAll(fd, head + payload.substr(0, static_cast<std::size_t>(m_reply.sendBytes)));
        HoldOpen(fd);  // stalled
        return;
    }
    SendAll(fd, head + payload);
}

}  // namespace platform::proxy::testing
