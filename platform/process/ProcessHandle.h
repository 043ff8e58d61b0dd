// A hold on one process, not on its id: the kernel's process descriptor (pidfd) names the process
// that had the id when the handle was opened, and keeps naming it after the id was given to
// another process. Checks that read facts by id use it to learn that the process they began
// with is still the one there.
//
//   auto process = ProcessHandle::open(pid);
//   ... read facts about pid ...
//   if (!process || !process->isRunning()) { ... the process went, the id may be another's ... }
//
// The process at the other end of a connected Unix-domain socket is best held from the socket
// itself, which names the very process that connected even when its id was reused since:
//
//   std::error_code ec;
//   auto peer = ProcessHandle::ofSocketPeer(fd, ec);
//   if (!peer) { ... the kernel cannot tell: fall back to open(pid) and start times ... }
//
// Move-only; closes the descriptor when it goes. Thread-safe for isRunning and pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <system_error>

namespace platform::process {

class ProcessHandle {
public:
    // No handle when no process has the id (or the kernel refuses one).
    static std::optional<ProcessHandle> open(pid_t pid);
    // The peer process of the connected Unix-domain socket fd, as the kernel recorded it when
    // the connection was made. A peer that is gone already gives a handle that is not running.
    // No handle, and ec set, when the kernel does not offer a peer's process descriptor (an
    // older kernel) or fd is not a connected Unix-domain socket.
    static std::optional<ProcessHandle> ofSocketPeer(int fd, std::error_code& ec);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // False once the process ended, also while it waits to be reaped.
    bool isRunning() const;
    // The id the process had when the handle was made; by itself it proves nothing later.
    pid_t pid() const { return m_pid; }

private:
    ProcessHandle(int descriptor, pid_t pid) : m_descriptor(descriptor), m_pid(pid) {}

    int m_descriptor = -1;
    pid_t m_pid = 0;
};

}  // namespace platform::process
