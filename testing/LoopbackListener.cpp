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

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Small requests and replies go out at once instead of waiting for an acknowledgement.
void SendWithoutDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

LoopbackListener::LoopbackListener(ConnectionHandler handler)
    : m_handler(std::move(handler)), m_listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!m_listening)
        throw std::runtime_error("LoopbackListener: socket failed");
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (::bind(m_listening.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listening.get(), 64) != 0 ||
        ::getsockname(m_listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("LoopbackListener: bind or listen failed");
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    Stop();
}

void LoopbackListener::Stop() {
    if (m_stopping.exchange(true))
        return;
    // Shutting a listening socket down wakes its blocked accept.
    ::shutdown(m_listening.get(), SHUT_RDWR);
    m_acceptThread.join();
    m_listening.reset();
    std::list<Connection> connections;
    {
        platform::thread::MutexLock lock(m_mutex);
        for (auto& connection : m_connections)
            if (connection.fd)
                ::shutdown(connection.fd.get(), SHUT_RDWR);
        connections.splice(connections.end(), m_connections);
    }
    for (auto& connection : connections)
        connection.thread.join();
}

void LoopbackListener::AcceptLoop() {
    while (!m_stopping.load()) {
        UniqueFd fd(::accept4(m_listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        SendWithoutDelay(fd.get());
        ++m_accepted;
        platform::thread::MutexLock lock(m_mutex);
        if (m_stopping.load())
            return;
        auto& connection = m_connections.emplace_back(Connection{std::move(fd), {}});
        connection.thread = std::thread([this, &connection] { Serve(connection); });
    }
}

void LoopbackListener::Serve(Connection& connection) {
    m_handler(connection.fd.get());
    platform::thread::MutexLock lock(m_mutex);
    // Closed under the lock, so Stop never shuts down a number the kernel gave out again.
    connection.fd.reset();
}

UniqueFd ConnectLoopback(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return UniqueFd();
    SendWithoutDelay(fd.get());
    return fd;
}

}  // namespace zv::testing
