// A small HTTP server on 127.0.0.1 for the download tests: every request gets the same scripted
// reply, sent whole, or only in part with the connection then held open until the server stops.
//
//   LoopbackHttpServer server({"200 OK", script, LoopbackHttpServer::Length::Declared});
//   fetch(server.Url("/proxy.pac"));
//
// One accepting thread; the destructor stops it and closes every connection.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string Url(const std::string& path) const;
    int Requests() const { return m_requests.load(); }

private:
    void Serve();
    void Answer(int fd);

    Reply m_reply;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::vector<int> m_held;
    std::thread m_thread;
};

}  // namespace platform::proxy::testing
