// Accepting and serving threads of the loopback test servers.
#include "src/lib/httpLib/testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <stdexcept>

namespace telemetry::testing {

// Listens on a loopback port and runs one accepting thread plus one thread per connection, each of
// which calls the handler and then closes its socket. The connection list and the descriptors in
// it are shared under the mutex. Stopping goes in a fixed order: end the accepting thread, wake
// the open connections, then join their threads.
LoopbackListener::LoopbackListener(ConnectionHandler handler) : m_handler(std::move(handler)) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that went away must end the
    // connection's thread, not the test program.
    static const bool s_ignoringSigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)s_ignoringSigpipe;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("LoopbackListener: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in `address` is still 0, so the kernel picks a free one, and getsockname writes it
    // back for m_port.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        // The destructor does not run when a constructor throws, hence the close by hand just
        // before.
        throw std::runtime_error("LoopbackListener: bind or listen failed");
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    Stop();
}

void LoopbackListener::Stop() {
    // Only the first call does the work; the destructor's call after an explicit Stop returns
    // here.
    if (m_stopping.exchange(true))
        return;
    // Shutting a listening socket down wakes its blocked accept.
    ::shutdown(m_listenFd, SHUT_RDWR);
    // Joined before the close, so accept4 cannot run on a reused descriptor number, and before the
    // list is taken, so no entry is added afterwards.
    m_acceptThread.join();
    ::close(m_listenFd);
    std::list<Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        for (auto& connection : m_connections)
            if (connection.fd >= 0)
                ::shutdown(connection.fd, SHUT_RDWR);
        // Splicing moves the list nodes without moving the entries, so the references held by
        // running Serve calls stay valid.
        connections.splice(connections.end(), m_connections);
    }
    // Joined without the mutex, since Serve needs it to close its descriptor; holding it here
    // would deadlock.
    for (auto& connection : connections)
        connection.thread.join();
}

void LoopbackListener::AcceptLoop() {
    while (!m_stopping.load()) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that gave up early is no reason to stop; other
            // errors, including the one after Stop's shutdown, end the loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ++m_accepted;
        std::lock_guard lock(m_mutex);
        // Stop may have begun while accept4 was returning, so a late connection is dropped instead
        // of starting a handler.
        if (m_stopping.load()) {
            ::close(fd);
            return;
        }
        // Finished connections keep their entry, with fd -1, until Stop joins their threads.
        auto& connection = m_connections.emplace_back(Connection{fd, {}});
        connection.thread = std::thread([this, &connection] { Serve(connection); });
    }
}

void LoopbackListener::Serve(Connection& connection) {
    // Called without the mutex, so connections are handled in parallel and Stop can still reach
    // their descriptors.
    m_handler(connection.fd);
    std::lock_guard lock(m_mutex);
    // Marked closed under the lock, so Stop never shuts down a number the kernel gave out again.
    ::close(connection.fd);
    connection.fd = -1;
}

int ConnectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // Turns off Nagle's algorithm, so small writes go out at once. The caller must close the
    // returned descriptor.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

}  // namespace telemetry::testing
