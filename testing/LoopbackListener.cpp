// The accepting and serving threads of LoopbackListener.
#include "testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace zv::testing {
namespace {

// 127.0.0.1 or ::1 at that port, with the length of its address.
struct LoopbackAddress {
    // Fills the shared storage as the family's own address type and records that type's size,
    // which bind and connect need.
    LoopbackAddress(LoopbackFamily family, uint16_t port) {
        if (family == LoopbackFamily::IPv6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = htons(port);
            length = sizeof(v6);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4.sin_port = htons(port);
            length = sizeof(v4);
        }
    }
    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
    uint16_t Port() const {
        return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    }

    // Large enough for either family, and zeroed so that the fields not set above are zero.
    sockaddr_storage storage{};
    socklen_t length = 0;
};

int Domain(LoopbackFamily family) {
    return family == LoopbackFamily::IPv6 ? AF_INET6 : AF_INET;
}

// Small requests and replies go out at once instead of waiting for an acknowledgement.
void SendWithoutDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

LoopbackListener::LoopbackListener(ConnectionHandler handler, LoopbackFamily family)
    : m_handler(std::move(handler)), m_listening(::socket(Domain(family), SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!m_listening)
        throw std::runtime_error("LoopbackListener: socket failed");
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // the same address, where Port reads it.
    LoopbackAddress address(family, 0);
    if (::bind(m_listening.get(), address.Get(), address.length) != 0 || ::listen(m_listening.get(), 64) != 0 ||
        ::getsockname(m_listening.get(), address.Get(), &address.length) != 0)
        throw std::runtime_error("LoopbackListener: bind or listen failed");
    m_port = address.Port();
    // Started last, once the socket listens and the port is known, because the loop uses the
    // members at once.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    Stop();
}

void LoopbackListener::Stop() {
    // Only the first call does the work, so the destructor may follow an explicit Stop. A call
    // that comes while the first is still running returns without waiting for it.
    if (m_stopping.exchange(true))
        return;
    // Shutting a listening socket down wakes its blocked accept.
    ::shutdown(m_listening.get(), SHUT_RDWR);
    // Joined before the socket is closed, so accept never runs on a closed descriptor, and before
    // the connections are collected, so none can be added afterwards.
    m_acceptThread.join();
    m_listening.reset();
    std::list<Connection> connections;
    {
        platform::thread::MutexLock lock(m_mutex);
        for (auto& connection : m_connections)
            if (connection.fd)
                ::shutdown(connection.fd.get(), SHUT_RDWR);
        // Splicing moves the list nodes themselves, so the references the serving threads hold
        // stay valid.
        connections.splice(connections.end(), m_connections);
    }
    // Joined without the mutex, which Serve needs to close its descriptor; holding it here would
    // deadlock.
    for (auto& connection : connections)
        connection.thread.join();
}

void LoopbackListener::AcceptLoop() {
    while (!m_stopping.load()) {
        UniqueFd fd(::accept4(m_listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            // An interrupted call or a client that gave up before being accepted is no reason to
            // end. Other errors, such as the one after Stop's shutdown, end the thread.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        SendWithoutDelay(fd.get());
        ++m_accepted;
        platform::thread::MutexLock lock(m_mutex);
        // A connection accepted while Stop begins is dropped without reaching the handler, though
        // it has been counted.
        if (m_stopping.load())
            return;
        // The entry is in the list before its thread starts, so the thread refers to its final
        // place. It stays there until Stop, even after the handler has returned.
        auto& connection = m_connections.emplace_back(Connection{std::move(fd), {}});
        connection.thread = std::thread([this, &connection] { Serve(connection); });
    }
}

void LoopbackListener::Serve(Connection& connection) {
    // Runs without the mutex, so handlers overlap and Stop can shut down a descriptor that one is
    // blocked on. The handler only borrows the number and must not close it.
    m_handler(connection.fd.get());
    platform::thread::MutexLock lock(m_mutex);
    // Closed under the lock, so Stop never shuts down a number the kernel gave out again.
    connection.fd.reset();
}

UniqueFd ConnectLoopback(uint16_t port, LoopbackFamily family) {
    UniqueFd fd(::socket(Domain(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    LoopbackAddress address(family, port);
    // A refused connection gives an empty descriptor, just as a failed socket call does.
    if (::connect(fd.get(), address.Get(), address.length) != 0)
        return UniqueFd();
    SendWithoutDelay(fd.get());
    return fd;
}

}  // namespace zv::testing
