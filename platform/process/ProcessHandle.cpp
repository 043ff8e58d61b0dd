#include "platform/process/ProcessHandle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace platform::process {

std::optional<ProcessHandle> ProcessHandle::Open(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0)
        return std::nullopt;
    return ProcessHandle(descriptor);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (m_descriptor != -1)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
}

bool ProcessHandle::IsRunning() const {
    // A process descriptor turns readable when its process ends.
    pollfd ended{m_descriptor, POLLIN, 0};
    return m_descriptor != -1 && ::poll(&ended, 1, 0) == 0;
}

}  // namespace platform::process
