// A TCP listening socket on 127.0.0.1 (or ::1) at a port the kernel picks, for the tests' own servers: it
// accepts on a thread of its own and hands every connection to the server's handler on a thread
// of the connection's own, so a server answers at once and connections overlap. A server keeps
// only its protocol; the socket, the threads and the descriptors are this class's.
//
//   zv::testing::LoopbackListener listener([](int fd) { /* read and write fd until done */ });
//   zv::testing::UniqueFd client = zv::testing::ConnectLoopback(listener.Port());
//
// The listener owns every descriptor: the listening socket, and each connection's until its
// handler returns. Stop (also run by the destructor) shuts down the listening socket and every
// open connection, which wakes handlers blocked on them, and joins all threads; a handler must
// not call Stop. A socket that cannot be bound throws std::runtime_error. Port and Accepted may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <thread>

#include "platform/thread/Mutex.h"
#include "testing/UniqueFd.h"

namespace zv::testing {

// 127.0.0.1 or ::1.
enum class LoopbackFamily { IPv4, IPv6 };

class LoopbackListener {
public:
    using ConnectionHandler = std::function<void(int fd)>;

    explicit LoopbackListener(ConnectionHandler handler, LoopbackFamily family = LoopbackFamily::IPv4);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }
    void Stop() EXCLUDES(m_mutex);

private:
    struct Connection {
        UniqueFd fd;
        std::thread thread;
    };

    void AcceptLoop() EXCLUDES(m_mutex);
    void Serve(Connection& connection) EXCLUDES(m_mutex);

    const ConnectionHandler m_handler;
    UniqueFd m_listening;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    platform::thread::Mutex m_mutex;  // also guards the closing of each entry's fd
    // A list: each thread keeps a stable reference to its entry.
    std::list<Connection> m_connections GUARDED_BY(m_mutex);
    std::thread m_acceptThread;
};

// A socket connected to 127.0.0.1 (or ::1) at that port, without Nagle's delay; empty when nothing
// answers.
UniqueFd ConnectLoopback(uint16_t port, LoopbackFamily family = LoopbackFamily::IPv4);

}  // namespace zv::testing
