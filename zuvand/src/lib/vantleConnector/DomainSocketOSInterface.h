#pragma once
// The operating-system calls of the agent socket transport, behind one replaceable object, so
// the transport's logic can also run against a fake. Each I_ call forwards to the system call
// of that name; the object owns the transport's socket descriptor once it is stored here.
//
//   auto os = std::make_shared<DomainSocketOSInterface>();
//   const int fd = os->I_socket(AF_UNIX, SOCK_STREAM, 0);
//   ... os->I_connect(fd, address, length) ...
//   os->SetSocketFD(fd);   // closed by ResetSocket or the destructor
//
// Held by std::shared_ptr; used under the transport's mutex.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace telemetry {

class DomainSocketOSInterface {
public:
    enum class SourceType { Read, Write };

    DomainSocketOSInterface() = default;
    virtual ~DomainSocketOSInterface();
    DomainSocketOSInterface(const DomainSocketOSInterface&) = delete;
    DomainSocketOSInterface& operator=(const DomainSocketOSInterface&) = delete;

    virtual int I_socket(int domain, int type, int protocol);
    virtual int I_connect(int fd, const sockaddr* address, socklen_t length);
    // Never raises SIGPIPE: a peer that went away is an error result.
    virtual ssize_t I_send(int fd, const void* buffer, size_t length, int flags);
    virtual ssize_t I_recv(int fd, void* buffer, size_t length, int flags);
    virtual int I_close(int fd);
    virtual int I_fcntl(int fd, int command, int argument);
    // The effective user id of the connected peer, as the kernel recorded it; -1 on failure.
    virtual int I_getpeereid(int fd, uid_t& uid);
    // A suspended readiness source on the descriptor; null when it cannot be made.
    virtual std::shared_ptr<platform::dispatch::Source> I_dispatch_source_create(
        SourceType type, int handle, std::shared_ptr<platform::dispatch::Queue> queue);
    virtual bool I_file_exists(const std::string& path);

    bool HasSocket() const { return m_socket != -1; }
    int GetSocketFD() const { return m_socket; }
    void SetSocketFD(int fd) { m_socket = fd; }
    // Closes a held socket.
    void ResetSocket();

private:
    int m_socket = -1;
};

}  // namespace telemetry
