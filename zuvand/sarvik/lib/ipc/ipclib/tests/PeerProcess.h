// The tests' second process: the peer program started with a mode, talked to through its
// standard input (closing it ends the peer) and its standard output (one line per event).
// Asked to finish when the object goes, and killed if it does not in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "testing/ChildProcess.h"

namespace sarvik::ipc::testing {

class PeerProcess {
public:
    PeerProcess(const std::string& mode, const std::string& socketRoot);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return m_child->pid(); }
    // The next line the peer printed, or "" when none came in time.
    std::string readLine(std::chrono::milliseconds timeout = zv::testing::kPatience);
    // The next line that starts with `prefix` (the lines before it stay queued), or "".
    std::string waitForLine(const std::string& prefix, std::chrono::milliseconds timeout = zv::testing::kPatience);
    // Asks the peer to finish (ends its input); its exit status, zv::testing::kNoExitStatus when it ran on.
    int finish();
    void kill();

private:
    std::unique_ptr<zv::testing::ChildProcess> m_child;
};

}  // namespace sarvik::ipc::testing
