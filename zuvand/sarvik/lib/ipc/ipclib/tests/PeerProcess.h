// The tests' second process: the peer program started with a mode, talked to through its
// standard input (closing it ends the peer) and its standard output (one line per event).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace sarvik::ipc::testing {

class PeerProcess {
public:
    PeerProcess(const std::string& mode, const std::string& socketRoot);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line the peer printed, or "" when none came in time.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Asks the peer to finish and returns its exit status.
    int finish();
    void kill();

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_pending;
};

}  // namespace sarvik::ipc::testing
