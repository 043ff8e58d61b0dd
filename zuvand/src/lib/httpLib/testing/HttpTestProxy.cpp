// Tunnels and forwarding of the loopback test proxy.
#include "src/lib/httpLib/testing/HttpTestProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "src/lib/httpLib/testing/HttpTestMessage.h"
#include "src/lib/httpLib/testing/TestByteStream.h"

namespace telemetry::testing {
namespace {

// Serves each accepted connection by parsing one request, noting its method and target, and
// connecting to the port it names on loopback. A CONNECT request gets a 200 first, while a request
// with a whole URL is rewritten and sent on. From then on both kinds end in the same relay, which
// copies bytes without reading them as HTTP. The recorded targets are shared between connection
// threads and the test, under the mutex.
struct Authority {
    std::string host;
    uint16_t port = 0;
};

// Splits at the last colon: "localhost:8443" gives port 8443, and "localhost" keeps the default. A
// port that is empty or does not fit 16 bits, such as 70000, makes from_chars report an error and
// yields nothing.
std::optional<Authority> ParseAuthority(std::string_view text, uint16_t defaultPort) {
    Authority authority;
    auto colon = text.rfind(':');
    authority.port = defaultPort;
    if (colon != std::string_view::npos) {
        auto digits = text.substr(colon + 1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), authority.port).ec != std::errc())
            return std::nullopt;
        text = text.substr(0, colon);
    }
    authority.host = text;
    // Serve passes only the port on to the connect call, so this comparison is what keeps a
    // request for another host from being answered by a local port.
    if (authority.host != "localhost" && authority.host != "127.0.0.1")
        return std::nullopt;
    return authority;
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // poll reports hang-ups and errors even though only POLLIN was asked for; the recv
            // below then returns 0 or fails, which ends the relay.
            if (fds[i].revents == 0)
                continue;
            ssize_t got = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return;
            // With two descriptors, 1 - i is the other side. The stream does not own its socket,
            // so making one per read closes nothing.
            PlainByteStream to(fds[1 - i].fd);
            if (!to.WriteAll(std::string_view(buffer, static_cast<std::size_t>(got))))
                return;
        }
    }
}

std::string Serialize(const ReceivedHttpRequest& request, std::string_view target) {
    std::string text = request.method + " " + std::string(target) + " " + request.version + "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("Proxy-"))
            continue;
        text += name + ": " + value + "\r\n";
    }
    if (!request.HasHeader("Content-Length") && !request.body.empty())
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "\r\n" + request.body;
    return text;
}

}  // namespace

HttpTestProxy::HttpTestProxy(zv::testing::LoopbackFamily family) : m_family(family) {
    m_listener = std::make_unique<zv::testing::LoopbackListener>([this](int fd) { Serve(fd); }, family);
}

std::string HttpTestProxy::Address() const {
    const char* host = m_family == zv::testing::LoopbackFamily::IPv6 ? "[::1]" : "127.0.0.1";
    return host + (":" + std::to_string(Port()));
}

HttpTestProxy::~HttpTestProxy() {
    m_listener->Stop();
}

std::vector<std::string> HttpTestProxy::Targets() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
}

void HttpTestProxy::Serve(int fd) {
    PlainByteStream client(fd);
    HttpRequestReader reader(client);
    auto request = reader.Next();
    if (!request)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before any check, so targets answered with 400 or 403 show up in Targets too.
        m_targets.push_back(request->method + " " + request->target);
    }
    const bool tunnel = request->method == "CONNECT";
    std::string_view target = request->target;
    std::string_view path = "/";
    if (!tunnel) {
        if (!target.starts_with("http://")) {
            client.WriteAll(ScriptedHttpReply::Status(400, "Bad Request").Format(false));
            return;
        }
        target.remove_prefix(7);
        auto slash = target.find('/');
        if (slash != std::string_view::npos) {
            path = target.substr(slash);
            target = target.substr(0, slash);
        }
    }
    auto authority = ParseAuthority(target, tunnel ? 443 : 80);
    const zv::testing::UniqueFd upstream =
        authority ? zv::testing::ConnectLoopback(authority->port) : zv::testing::UniqueFd();
    if (!upstream) {
        // 403 means the authority was refused or unreadable, 502 that nothing accepted the
        // connection on that port.
        client.WriteAll(ScriptedHttpReply::Status(authority ? 502 : 403, "Refused").Format(false));
        return;
    }
    PlainByteStream server(upstream.get());
    bool ready = tunnel ? client.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")
                        : server.WriteAll(Serialize(*request, path));
    if (ready)
        Relay(fd, upstream.get());
}

}  // namespace telemetry::testing
