/*
 * Forwards the transport's socket calls to the system and closes the one descriptor it is given to
 * keep. The I_ calls work on the descriptor passed to them and leave the stored one alone. A
 * descriptor from I_socket therefore stays the caller's to close until SetSocketFD stores it.
 */
#include "src/lib/vantleConnector/DomainSocketOSInterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/dispatch/DescriptorSource.h"
#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"

namespace telemetry {

// Virtual calls made during destruction stop at this class, so a derived I_close sees the stored
// descriptor only if ResetSocket ran earlier.
DomainSocketOSInterface::~DomainSocketOSInterface() {
    ResetSocket();
}

int DomainSocketOSInterface::I_socket(int domain, int type, int protocol) {
    return ::socket(domain, type, protocol);
}

int DomainSocketOSInterface::I_connect(int fd, const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
}

ssize_t DomainSocketOSInterface::I_send(int fd, const void* buffer, size_t length, int flags) {
    return platform::socket::sendNoSignal(fd, buffer, length, flags);
}

ssize_t DomainSocketOSInterface::I_recv(int fd, void* buffer, size_t length, int flags) {
    return ::recv(fd, buffer, length, flags);
}

int DomainSocketOSInterface::I_close(int fd) {
    return ::close(fd);
}

int DomainSocketOSInterface::I_fcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}

int DomainSocketOSInterface::I_getpeereid(int fd, uid_t& uid) {
    std::error_code ec;
    const auto peer = platform::process::socketPeer(fd, ec);
    // Turns the error code into the errno and -1 form of a system call; uid keeps its old value on
    // failure.
    if (ec) {
        errno = ec.value();
        return -1;
    }
    uid = peer.uid;
    return 0;
}

std::shared_ptr<platform::dispatch::Source> DomainSocketOSInterface::I_dispatch_source_create(
    SourceType type, int handle, std::shared_ptr<platform::dispatch::Queue> queue) {
    using platform::dispatch::DescriptorSource;
    return type == SourceType::Read ? DescriptorSource::createRead(handle, std::move(queue))
                                    : DescriptorSource::createWrite(handle, std::move(queue));
}

bool DomainSocketOSInterface::I_file_exists(const std::string& path) {
    std::error_code ec;
    // With the error code overload a failed lookup gives false and doesn't throw.
    return std::filesystem::exists(path, ec);
}

void DomainSocketOSInterface::ResetSocket() {
    if (!HasSocket())
        return;
    I_close(m_socket);
    // Makes a second call, including the destructor's, do nothing, so a descriptor number reused
    // elsewhere isn't closed.
    m_socket = -1;
}

}  // namespace telemetry
