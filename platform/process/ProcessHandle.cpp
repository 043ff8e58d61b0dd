#include "platform/process/ProcessHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

// Linux 6.5 and later answer a Unix-domain socket's peer as a process descriptor; C library
// headers older than the kernel lack the name.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace platform::process {

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0)
        return std::nullopt;
    return ProcessHandle(descriptor, pid);
}

std::optional<ProcessHandle> ProcessHandle::ofSocketPeer(int fd, std::error_code& ec) {
    ec.clear();
    // The id comes from the same record of the connection as the descriptor.
    ucred credentials{};
    socklen_t credentialsLength = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength) != 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if (credentialsLength != sizeof(credentials) || credentials.pid == 0) {
        ec = std::make_error_code(std::errc::not_connected);
        return std::nullopt;
    }
    int descriptor = -1;
    socklen_t length = sizeof(descriptor);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &descriptor, &length) != 0) {
        if (errno == ESRCH)
            return ProcessHandle(-1, credentials.pid);  // the peer has ended and was reaped
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if (length != sizeof(descriptor) || descriptor < 0) {
        if (descriptor >= 0)
            ::close(descriptor);
        ec = std::make_error_code(std::errc::protocol_error);
        return std::nullopt;
    }
    // The kernel hands the descriptor over without close-on-exec; no program started later may keep it.
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    return ProcessHandle(descriptor, credentials.pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_pid(other.m_pid) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (m_descriptor != -1)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_pid = other.m_pid;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (m_descriptor != -1)
        ::close(m_descriptor);
}

bool ProcessHandle::isRunning() const {
    // A process descriptor turns readable when its process ends.
    pollfd ended{m_descriptor, POLLIN, 0};
    return m_descriptor != -1 && ::poll(&ended, 1, 0) == 0;
}

}  // namespace platform::process
