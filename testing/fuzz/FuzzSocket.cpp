/*
 * Loops over send until the socket has taken all bytes, since a stream socket may accept just part
 * of them.
 */
#include "testing/fuzz/FuzzSocket.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

#include "testing/fuzz/FuzzCheck.h"

namespace zv::fuzz {

void SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        // Interrupted by a signal before anything was sent: try again.
        if (written < 0 && errno == EINTR)
            continue;
        ZV_FUZZ_CHECK(written > 0, "the socket takes the input");
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace zv::fuzz
