#pragma once
// Test support: the byte stream one connection of a test server reads and writes, plain over
// the socket or through TLS, so the HTTP reading and writing code is the same for both.
//
//   PlainByteStream stream(fd);
//   stream.WriteAll("HTTP/1.1 200 OK\r\n...");
//
// One stream per connection, used by that connection's thread only; it does not own the socket.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace telemetry::testing {

class TestByteStream {
public:
    virtual ~TestByteStream() = default;
    // Bytes read (at most `size`), 0 at the end of the stream or on a failure.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    // Whether every byte was written.
    virtual bool WriteAll(std::string_view bytes) = 0;
    // A new handshake on the open connection, asked by the server; false when none completed
    // (a plain stream has none to make).
    virtual bool Renegotiate() { return false; }
};

class PlainByteStream final : public TestByteStream {
public:
    explicit PlainByteStream(int fd) : m_fd(fd) {}

    std::size_t Read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t got = ::recv(m_fd, buffer, size, 0);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                return 0;
        }
    }

    bool WriteAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

private:
    int m_fd;
};

}  // namespace telemetry::testing
