// A hold on one process, not on its id: the kernel's process descriptor (pidfd) names the process
// that had the id when the handle was opened, and keeps naming it after the id was given to
// another process. Checks that read facts by id use it to learn that the process they began
// with is still the one there.
//
//   auto process = ProcessHandle::Open(pid);
//   ... read facts about pid ...
//   if (!process || !process->IsRunning()) { ... the process went, the id may be another's ... }
//
// Move-only; closes the descriptor when it goes. Thread-safe for IsRunning.
#pragma once

#include <sys/types.h>

#include <optional>

namespace platform::process {

class ProcessHandle {
public:
    // No handle when no process has the id (or the kernel refuses one).
    static std::optional<ProcessHandle> Open(pid_t pid);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // False once the process ended, also while it waits to be reaped.
    bool IsRunning() const;

private:
    explicit ProcessHandle(int descriptor) : m_descriptor(descriptor) {}

    int m_descriptor = -1;
};

}  // namespace platform::process
