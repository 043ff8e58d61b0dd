// A small HTTP server on 127.0.0.1 for the download tests: every request gets the same scripted
// reply, sent whole, or only in part with the connection then held open until the client gives
// up or the server stops.
//
//   LoopbackHttpServer server({"200 OK", script, LoopbackHttpServer::Length::Declared});
//   fetch(server.Url("/proxy.pac"));
//
// The socket, its threads and its descriptors are zv::testing::LoopbackListener's; this class
// keeps the reply. The destructor stops the listener, which ends every connection.
#pragma once

#include <atomic>
#include <string>

#include "testing/LoopbackListener.h"

namespace platform::proxy::testing {

class LoopbackHttpServer {
public:
    enum class Length { Declared, Chunked };
    struct Reply {
        std::string status = "200 OK";
        std::string body;
        Length length = Length::Declared;
        // Only this many bytes of the body are sent before the server stalls; all when negative.
        long sendBytes = -1;
        std::string extraHeaders;  // whole lines, each ending in "\r\n"
    };

    explicit LoopbackHttpServer(Reply reply);
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string Url(const std::string& path) const;
    int Requests() const { return m_requests.load(); }

private:
    void Answer(int fd);

    const Reply m_reply;
    std::atomic<int> m_requests{0};
    zv::testing::LoopbackListener m_listener{[this](int fd) { Answer(fd); }};  // last: its threads use the above
};

}  // namespace platform::proxy::testing
