#pragma once
// Test support: a TCP listener on 127.0.0.1 with a port the kernel picks, which hands every
// accepted connection to a handler on a thread of its own, so the test servers of this folder
// answer at once and several connections overlap.
//
//   LoopbackListener listener([](int fd) { /* read and write fd until done */ });
//   Connect("127.0.0.1", listener.Port());
//
// The listener owns each connection's descriptor and closes it when the handler returns.
// Stop (also run by the destructor) shuts down the listening socket and every open connection,
// which wakes handlers blocked on them, and joins all threads. The handler must not call Stop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace telemetry::testing {

class LoopbackListener {
public:
    using ConnectionHandler = std::function<void(int fd)>;

    explicit LoopbackListener(ConnectionHandler handler);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_port; }
    // Connections accepted so far.
    int Accepted() const { return m_accepted.load(); }
    void Stop();

private:
    struct Connection {
        int fd;
        std::thread thread;
    };

    void AcceptLoop();
    void Serve(Connection& connection);

    ConnectionHandler m_handler;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::list<Connection> m_connections;  // list: each thread keeps a stable reference to its entry
    std::thread m_acceptThread;
};

// A connected socket to 127.0.0.1 at that port, or -1.
int ConnectLoopback(uint16_t port);

}  // namespace telemetry::testing
