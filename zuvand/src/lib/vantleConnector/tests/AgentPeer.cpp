/*
 * Plays the agent's side of a Unix domain stream socket with blocking calls. The constructor binds
 * and listens, Accept takes a connection, and reading, writing and the close check work on that
 * connection, so Accept must have succeeded first. Waits for input go through poll with a timeout,
 * which turns a silent transport into a failed check instead of a hung test.
 */
#include "src/lib/vantleConnector/tests/AgentPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace telemetry::testing {
namespace {

// False on a timeout and on a failed poll alike. A peer that closed also counts as readable, so
// the recv that follows can see the end of the stream.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd wanted{fd, POLLIN, 0};
    return ::poll(&wanted, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

AgentPeer::AgentPeer(std::filesystem::path socketPath) : m_path(std::move(socketPath)) {
    std::filesystem::create_directories(m_path.parent_path());
    // A socket file left at this path would make bind fail.
    std::filesystem::remove(m_path);
    m_listener.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal size is refused too, as strcpy also writes the terminating zero.
    if (m_path.native().size() >= sizeof(address.sun_path))
        throw std::runtime_error("agent socket path too long");
    std::strcpy(address.sun_path, m_path.c_str());
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener.get(), 8) != 0) {
        throw std::runtime_error("agent socket cannot listen: " + std::string(std::strerror(errno)));
    }
}

AgentPeer::~AgentPeer() {
    std::error_code ignored;
    // The error_code overload reports a failure without throwing out of the destructor.
    std::filesystem::remove(m_path, ignored);
}

bool AgentPeer::Accept(std::chrono::milliseconds timeout) {
    if (!WaitReadable(m_listener.get(), timeout))
        return false;
    m_connection.reset(::accept(m_listener.get(), nullptr, nullptr));
    if (!m_connection)
        return false;
    ++m_connections;
    return true;
}

void AgentPeer::Write(std::span<const uint8_t> bytes) const {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from written. MSG_NOSIGNAL
        // turns writing to a closed peer into an error instead of a SIGPIPE that ends the test
        // process.
        const ssize_t result = ::send(m_connection.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (result <= 0)
            throw std::runtime_error("agent cannot write: " + std::string(std::strerror(errno)));
        written += static_cast<std::size_t>(result);
    }
}

std::optional<std::vector<uint8_t>> AgentPeer::Read(std::size_t count, std::chrono::milliseconds timeout) const {
    // One deadline covers the whole read, so bytes that trickle in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> bytes(count);
    std::size_t received = 0;
    while (received < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The check for zero or less comes first because poll waits without limit on a negative
        // timeout.
        if (left.count() <= 0 || !WaitReadable(m_connection.get(), left))
            return std::nullopt;
        const ssize_t result = ::recv(m_connection.get(), bytes.data() + received, count - received, 0);
        if (result <= 0)
            return std::nullopt;
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

bool AgentPeer::NothingReceived() const {
    uint8_t byte = 0;
    // An open, empty connection gives EAGAIN. A closed one gives 0 and so returns false, and a
    // waiting byte is consumed by the check.
    return ::recv(m_connection.get(), &byte, 1, MSG_DONTWAIT) == -1 && errno == EAGAIN;
}

bool AgentPeer::SawClose(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t bytes[256];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(m_connection.get(), left))
            return false;
        // Bytes still queued are read and dropped, since the end of the stream, a recv of 0, shows
        // only after them.
        const ssize_t received = ::recv(m_connection.get(), bytes, sizeof(bytes), 0);
        if (received == 0)
            return true;
        if (received < 0)
            return false;
    }
}

void AgentPeer::CloseConnection() {
    m_connection.reset();
}

}  // namespace telemetry::testing
